// The signed-in user's session values. The sign-in worker writes them while
// request threads read them for their headers and the user-interface thread
// shows them, so every access goes through one lock.
#pragma once

#include <json/value.h>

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
    Json::Value user_data;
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
    // Back to the state of a fresh process.
    void Clear();

private:
    SessionValues() = default;

    mutable std::mutex mutex_;
    SessionSnapshot values_;
};

}  // namespace orvane
