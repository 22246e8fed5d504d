/*
 * Keeps request entries as JSON objects, stamped under one mutex with a seq that grows by one per
 * entry. Add returns that seq, so the caller can later merge more members into the same entry with
 * Update. Snapshot filters the entries by seq and path. Once the capacity is passed, the oldest
 * entries drop off.
 */
#include "devservice/request_log.h"

namespace orvane::devservice {

std::int64_t RequestLog::Add(Json::Value entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t seq = next_seq_++;
    entry["seq"] = static_cast<Json::Int64>(seq);
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
    return seq;
}

void RequestLog::Update(std::int64_t seq, const Json::Value& fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the newest entry, since the entry to update is usually recent. An entry
    // already dropped is silently ignored.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if ((*it)["seq"].asInt64() != seq) continue;
        for (const std::string& name : fields.getMemberNames()) (*it)[name] = fields[name];
        return;
    }
}

Json::Value RequestLog::Snapshot(std::int64_t since, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value list(Json::arrayValue);
    for (const Json::Value& entry : entries_) {
        if (entry["seq"].asInt64() <= since) continue;
        if (!path.empty() && entry["path"].asString() != path) continue;
        list.append(entry);
    }
    return list;
}

void RequestLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

Json::Value RequestLog::MaskSecrets(const Json::Value& params) {
    if (!params.isObject()) return params;
    Json::Value masked = params;
    for (const std::string& name : masked.getMemberNames()) {
        // The match is case-sensitive, and only top-level members are checked. For example,
        // "new_password" and "passwd" are masked, while "Password" and nested objects are not.
        if (name.find("password") != std::string::npos || name == "passwd") {
            masked[name] = "***";
        }
    }
    return masked;
}

}  // namespace orvane::devservice
