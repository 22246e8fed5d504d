// The TCP push server: every message in either direction is a text
// enciphered with the service key and ended by one zero byte. It keeps the
// connections, hands each client message to a handler for the answers, can
// send notices on request (now or after a delay) and records the traffic.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ticket_cipher.h"

namespace orvane::devservice {

// What a client sends as its heartbeat, before enciphering.
inline constexpr const char* kHeartbeatText = "heart beat info  none !";

class PushServer {
public:
    // Called on the server's thread with one deciphered client message
    // (heartbeat text or JSON text); returns the plain texts to send back.
    using Handler = std::function<std::vector<std::string>(int connection, const std::string&)>;

    PushServer(const TicketCipher& cipher, Handler handler);
    ~PushServer();
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    // Binds host:port (port 0 picks a free one) and starts the thread.
    bool Start(const std::string& host, int port, std::string& error);
    void Stop();
    int port() const { return port_; }

    // Marks a connection as belonging to an account (after "bind").
    void SetConnectionUid(int connection, const std::string& uid);

    // Sends the texts, enciphered, to every connection of the account (all
    // connections when uid is empty). With together set, all texts of one
    // connection go out in a single write. Returns how many connections got
    // them.
    int Send(const std::string& uid, const std::vector<std::string>& texts, bool together);
    // The same for one connection after a delay.
    void SendLater(int connection, const std::string& text, std::chrono::milliseconds delay);
    // Closes the connections of the account (all when uid is empty).
    int Close(const std::string& uid);

    Json::Value Connections() const;
    // Recorded messages after seq "since", both directions.
    Json::Value Messages(std::int64_t since) const;
    void ClearMessages();

private:
    struct Connection {
        int fd = -1;
        std::string peer;
        std::string uid;
        std::string buffer;  // bytes after the last zero byte
    };
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        int connection;
        std::string text;
    };

    void Loop();
    void Accept();
    // False when the connection is finished (closed, failed or oversized).
    bool Receive(int id);
    void HandleMessage(int id, const std::string& cipher_text);
    void DropConnection(int id);
    // Requires mutex_.
    bool WriteLocked(int id, const std::string& bytes);
    void Record(int connection, const char* direction, Json::Value fields);
    void Wake();

    const TicketCipher& cipher_;
    Handler handler_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::map<int, Connection> connections_;
    std::vector<Delayed> delayed_;
    int next_id_ = 1;

    mutable std::mutex log_mutex_;
    std::deque<Json::Value> log_;
    std::int64_t next_seq_ = 1;
};

}  // namespace orvane::devservice
