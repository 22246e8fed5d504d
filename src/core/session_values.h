// The signed-in user's session values. The sign-in worker writes them while
// request threads read them for their headers and the user-interface thread
// shows them, so every access goes through one lock.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace orvane {

// A consistent copy of the session values.
struct SessionSnapshot {
    bool signed_in = false;
    std::string account_name;  // "info" "username" of the sign-in answer
    std::string session_id;
    std::string user_id;  // "info" "id" of the sign-in answer, as text
    std::string tunnel_account;
    std::string token;  // from the push channel's bind answer
    Json::Value user_data;  // the sign-in answer's "ret_data", for the header

    // Membership, from the sign-in answer's "info" and its "timestamp".
    std::string phone;
    bool pc_sign = false;
    std::int64_t vip_time = 0;    // membership end, seconds since 1970 UTC
    std::int64_t s_vip_time = 0;  // membership start
    std::int64_t service_time = 0;  // the service's clock at sign-in
    std::string expire_time_format;
    std::string expire_time_format_day;
    int vip_percent = 0;
    std::string remaining_text;  // "last_time" + "last_time_type"
    bool unpaid = true;
};

class SessionValues {
public:
    static SessionValues& Instance();

    SessionSnapshot Snapshot() const;
    // Replaces every value at once, so readers never see half a sign-in.
    void Replace(SessionSnapshot values);
    // Sign-out: the signed-in account name and the session id go, the flag
    // drops; the user id and the token stay.
    void SignOut();
    void set_token(std::string token);
    // Changes several values at once under the lock.
    void Update(const std::function<void(SessionSnapshot&)>& change);
    // Back to the state of a fresh process.
    void Clear();

private:
    SessionValues() = default;

    mutable std::mutex mutex_;
    SessionSnapshot values_;
};

}  // namespace orvane
