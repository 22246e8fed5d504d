// The one TCP connection to the push server: the client announces its
// session, sign-out and shutdown on it, sends heartbeats, and receives the
// server's notices. Every message in both directions is a text enciphered
// with the ticket cipher followed by one zero byte.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/tcp_stream.h"
#include "platform/wake_event.h"

namespace orvane {

// What a server message asks of the client.
struct PushNotice {
    enum class Kind { kNone, kBind, kAnnouncement, kOvertop };
    Kind kind = Kind::kNone;
    std::string token;    // kBind
    std::string message;  // kAnnouncement
};

// Reads a deciphered server message. Anything that is not a JSON object, or
// whose "ret" and "ret_data" "type" ask for nothing known, is kNone.
PushNotice ParsePushNotice(std::string_view text);

class PushChannel {
public:
    // The receive buffer of one tick; a message longer than this without its
    // zero byte is thrown away.
    static constexpr std::size_t kReceiveBufferSize = 51200;
    static constexpr int kReceivePeriodMs = 100;
    // What an unanswered connect waits before it gives up.
    static constexpr std::chrono::milliseconds kConnectWait{20000};
    static constexpr const char* kHeartbeatText = "heart beat info  none !";

    PushChannel();
    ~PushChannel();
    PushChannel(const PushChannel&) = delete;
    PushChannel& operator=(const PushChannel&) = delete;

    // Start-up worker and watchdog thread. Connects to the push host and port
    // of the client configuration; on success posts event 22 unless the
    // receive timer runs already. The caller stores the result in connected().
    bool Connect();
    // User-interface thread. Builds, enciphers and sends a client message
    // with the method ("bind", "logout", "srv_close", "srv_connect").
    void SendMessage(const std::string& method);
    void SendHeartbeat();
    // User-interface thread: starts (once) the 100 ms receive timer.
    void StartReceiving();
    // User-interface thread, at the end: stops the receive timer, closes the
    // socket, and ends a connect that is still waiting; later connects fail.
    void Close();
    // One receive tick: polls without waiting, reads once, and posts event 21
    // for every complete message.
    void ReceiveTick();

    std::atomic<bool>& connected() { return connected_; }
    bool has_socket() const;
    int receive_timer() const { return receive_timer_.load(); }

    // Tests: a shorter wait for an unanswered connect.
    void SetConnectWait(std::chrono::milliseconds wait) { connect_wait_ = wait; }

private:
    // Sends the bytes and their zero byte. A send cut short leaves the
    // stream without a message boundary, so the connection is dropped.
    void SendFramed(const std::string& cipher);
    // Closes the socket and clears the flag (user-interface thread).
    void DropLocked();

    mutable std::mutex mutex_;  // guards stream_
    std::unique_ptr<platform::TcpStream> stream_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> closing_{false};
    platform::WakeEvent abort_;  // signalled once Close() has run
    std::atomic<int> receive_timer_{0};
    std::chrono::milliseconds connect_wait_{kConnectWait};
    // Bytes of a message whose zero byte has not arrived yet (receive side).
    std::string pending_;
    std::vector<char> buffer_;
};

// The watchdog thread: in its first round and every 20th round after it
// (a round is one second), reconnects the channel when the flag is clear.
class PushWatchdog {
public:
    static constexpr int kRoundsPerCheck = 20;

    ~PushWatchdog();
    // Starts the thread once; later calls do nothing.
    void Start(std::function<bool()> connect, std::atomic<bool>& connected,
               std::chrono::milliseconds round = std::chrono::milliseconds(1000));
    void Stop();
    bool running() const { return thread_.joinable(); }
    int checks() const { return checks_.load(); }

private:
    void Run(std::function<bool()> connect, std::atomic<bool>& connected,
             std::chrono::milliseconds round);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<int> checks_{0};
    std::thread thread_;
};

}  // namespace orvane
