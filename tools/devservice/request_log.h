// The recent requests, in arrival order, so tests can check which paths the
// client called with which headers and parameters. Passwords are masked
// before an entry is stored.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace orvane::devservice {

class RequestLog {
public:
    explicit RequestLog(std::size_t capacity = 2000) : capacity_(capacity) {}

    // Stores the entry with a new sequence number ("seq") and returns it.
    std::int64_t Add(Json::Value entry);
    // Sets the members of fields on the entry with that number, if still kept.
    void Update(std::int64_t seq, const Json::Value& fields);
    // Entries after seq "since", optionally only those of one decoded path.
    Json::Value Snapshot(std::int64_t since, const std::string& path) const;
    void Clear();

    // A copy of the parameters with every password value replaced.
    static Json::Value MaskSecrets(const Json::Value& params);

private:
    mutable std::mutex mutex_;
    std::deque<Json::Value> entries_;
    std::size_t capacity_;
    std::int64_t next_seq_ = 1;
};

}  // namespace orvane::devservice
