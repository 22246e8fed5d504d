/*
 * Guards one process-wide SessionSnapshot with a single mutex. Snapshot hands out a copy, and each
 * writer changes the values under the same lock.
 */
#include "core/session_values.h"

#include <utility>

namespace orvane {

SessionValues& SessionValues::Instance() {
    static SessionValues values;
    return values;
}

SessionSnapshot SessionValues::Snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy is made while locked, so a reader gets values from one moment.
    return values_;
}

void SessionValues::Replace(SessionSnapshot values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
}

void SessionValues::SignOut() {
    std::lock_guard lock(mutex_);
    values_.signed_in = false;
    values_.account_name.clear();
    values_.session_id.clear();
}

void SessionValues::set_token(std::string token) {
    std::lock_guard lock(mutex_);
    values_.token = std::move(token);
}

void SessionValues::Update(const std::function<void(SessionSnapshot&)>& change) {
    std::lock_guard lock(mutex_);
    // change runs with the lock held, so it must not call any other SessionValues member, which
    // would lock the same mutex again.
    change(values_);
}

void SessionValues::Clear() {
    std::lock_guard lock(mutex_);
    values_ = SessionSnapshot{};
}

}  // namespace orvane
