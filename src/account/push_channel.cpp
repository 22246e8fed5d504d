/*
 * Keeps one TCP connection to the push service. Connect opens it, SendMessage and SendHeartbeat
 * send enciphered frames that end with a zero byte, and a ThreadTimers timer calls ReceiveTick.
 * ReceiveTick splits the incoming bytes at zero bytes, deciphers each message and posts it as an
 * event. One mutex guards the stream and the pending buffer, while closing_, abort_ and
 * receive_timer_ let Close end a connect in progress and kill the timer. ReceiveTick reads only
 * while connected_ is set, which Connect does not set itself; PushWatchdog's thread assigns its
 * connect result to the flag it is given.
 */
#include "account/push_channel.h"

#include <json/writer.h>

#include <memory>

#include "core/guarded.h"
#include "core/event.h"
#include "core/json.h"
#include "core/log.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/thread_timers.h"
#include "core/ticket_cipher.h"

namespace orvane {

namespace {

// A send that the peer does not drain within this time gives up.
constexpr int kSendTimeoutMs = 3000;

}  // namespace

// A parse failure, a missing ret or a missing ret_data.type leaves the default kind. Only the
// ret/type pairs 0/bind, 0/announcement and 1/overtop are recognised, and an announcement's
// message comes from the top-level msg, not from ret_data.
PushNotice ParsePushNotice(std::string_view text) {
    PushNotice notice;
    const auto root = json::Parse(text);
    if (!root) return notice;
    const std::optional<int64_t> ret = json::Int64(*root, "ret");
    const Json::Value& data = json::Object(*root, "ret_data");
    const std::optional<std::string> type = json::Text(data, "type");
    if (!ret || !type) return notice;
    if (*ret == 0 && *type == "bind") {
        notice.kind = PushNotice::Kind::kBind;
        notice.token = json::Text(data, "token").value_or("");
    } else if (*ret == 0 && *type == "announcement") {
        notice.kind = PushNotice::Kind::kAnnouncement;
        notice.message = json::Text(*root, "msg").value_or("");
    } else if (*ret == 1 && *type == "overtop") {
        notice.kind = PushNotice::Kind::kOvertop;
    }
    return notice;
}

PushChannel::PushChannel() = default;

PushChannel::~PushChannel() {
    // The stream is reset under the same lock that sends and receives hold.
    std::lock_guard lock(mutex_);
    stream_.reset();
}

bool PushChannel::has_socket() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

bool PushChannel::Connect() {
    const ClientConfiguration& configuration = Settings::Instance().client_configuration();
    // A port outside 1 to 65535 is refused after the socket opens but before any connect, so the
    // uint16_t cast below only ever sees valid ports.
    const bool port_ok = configuration.push_port > 0 && configuration.push_port < 65536;

    // The socket is made and connected outside the lock, so that a slow
    // connect never holds up the user-interface thread's sends.
    auto stream = std::make_unique<platform::TcpStream>();
    if (!stream->Open()) {
        LogFormatToFile("create socket for server error code %d ", stream->error());
        return false;
    }
    // abort_ lets Close end a connect that would otherwise wait up to connect_wait_.
    if (!port_ok || closing_.load() ||
        !stream->Connect(configuration.push_host, static_cast<uint16_t>(configuration.push_port),
                         static_cast<int>(connect_wait_.count()), &abort_)) {
        LogToFile("c:connect to server error !");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Checked again under the lock: if Close ran during the connect, the new stream is
        // discarded instead of being stored after Close dropped the old one.
        if (closing_.load()) return false;
        stream_ = std::move(stream);
    }
    LogToFile("c:connect to server success !");
    // The connected event is posted only while no receive timer exists, so reconnects while the
    // timer runs post nothing.
    if (receive_timer_.load() == 0) PostEvent(EventId::kPushConnected, 0);
    return true;
}

void PushChannel::SendFramed(const std::string& cipher) {
    std::string frame = cipher;
    // The trailing zero byte is the delimiter that ReceiveTick splits on.
    frame.push_back('\0');
    std::lock_guard lock(mutex_);
    if (!stream_) return;
    const std::size_t sent = stream_->Send(frame.data(), frame.size(), kSendTimeoutMs);
    // A partial send leaves the peer in the middle of a frame, so the connection is dropped; a
    // send of 0 bytes leaves it open.
    if (sent > 0 && sent < frame.size()) {
        LogToFile("c:push message cut short, close connect");
        DropLocked();
    }
}

void PushChannel::SendMessage(const std::string& method) {
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    Json::Value message(Json::objectValue);
    message["uid"] = session.user_id;
    message["unique"] = Settings::Instance().machine_id();
    message["token"] = session.token;
    message["method"] = method;
    message["data"] = Json::Value();
    SendFramed(TicketCipher::Instance().Encipher(Json::StyledWriter().write(message)));
}

void PushChannel::SendHeartbeat() { SendFramed(TicketCipher::Instance().Encipher(kHeartbeatText)); }

void PushChannel::StartReceiving() {
    // At most one receive timer runs, and without ThreadTimers none is set.
    if (receive_timer_.load() != 0) return;
    ThreadTimers* timers = Timers();
    if (!timers) return;
    receive_timer_ = timers->SetTimer(kReceivePeriodMs, [this] { ReceiveTick(); });
}

void PushChannel::Close() {
    // closing_ is never cleared afterwards, so every later Connect on this object fails.
    closing_ = true;
    abort_.Signal();
    // The exchange ensures the timer is killed at most once, even if Close runs twice.
    const int timer = receive_timer_.exchange(0);
    if (timer != 0) {
        if (ThreadTimers* timers = Timers()) timers->KillTimer(timer);
    }
    std::lock_guard lock(mutex_);
    DropLocked();
}

void PushChannel::DropLocked() {
    // Any half message is discarded as well, since it cannot continue on another connection.
    pending_.clear();
    stream_.reset();
    connected_ = false;
}

void PushChannel::ReceiveTick() {
    if (!connected_.load()) return;
    std::vector<std::string> messages;
    {
        std::lock_guard lock(mutex_);
        if (!stream_) return;
        // A wait of 0 polls without blocking the timer thread.
        const platform::WaitOutcome ready = stream_->WaitReadable(0);
        if (ready == platform::WaitOutcome::kFailed) {
            LogFormatToFile("error: server select-- %d , close connect  ", stream_->error());
            DropLocked();
            return;
        }
        if (ready != platform::WaitOutcome::kReady) return;
        buffer_.resize(kReceiveBufferSize);
        const long n = stream_->Receive(buffer_.data(), buffer_.size());
        if (n == 0) {
            LogToFile("c: server close link !");
            DropLocked();
            return;
        }
        if (n < 0) {
            // A receive that would block just waits for the next tick.
            if (stream_->nothing_waiting()) return;
            LogFormatToFile("error: server recv error %d ,close socket ! ", stream_->error());
            DropLocked();
            return;
        }
        // Several messages can arrive in one receive and one message can be
        // split over two: every complete one is handled, the rest waits.
        pending_.append(buffer_.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // E.g. pending "A\0BC\0D" yields "A" and "BC"; start ends at 5 and "D" stays for the next
        // receive.
        for (std::size_t zero = pending_.find('\0'); zero != std::string::npos;
             zero = pending_.find('\0', start)) {
            messages.push_back(pending_.substr(start, zero - start));
            start = zero + 1;
        }
        pending_.erase(0, start);
        // A remainder of a full buffer's size or more without a zero byte is thrown away, so
        // pending_ cannot grow without bound.
        if (pending_.size() >= kReceiveBufferSize) {
            LogToFile("c: push message without end, dropped");
            pending_.clear();
        }
    }
    // Events are posted after the lock is released. Empty pieces from consecutive zero bytes are
    // skipped, and the event argument is the enciphered length.
    for (const std::string& cipher : messages) {
        if (cipher.empty()) continue;
        PostEvent(EventId::kPushMessage, static_cast<int>(cipher.size()),
                  TicketCipher::Instance().Decipher(cipher));
    }
}

PushWatchdog::~PushWatchdog() { Stop(); }

void PushWatchdog::Start(std::function<bool()> connect, std::atomic<bool>& connected,
                         std::chrono::milliseconds round) {
    std::lock_guard lock(mutex_);
    // A running thread makes Start do nothing. connected is captured by reference, so it must
    // outlive the thread.
    if (thread_.joinable()) return;
    // stop_ is cleared so that a watchdog stopped earlier can start again.
    stop_ = false;
    thread_ = std::thread([this, connect = std::move(connect), &connected, round] {
        RunGuarded("push watchdog", [&] { Run(connect, connected, round); });
    });
}

void PushWatchdog::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The wait predicate reads stop_, so the thread returns at once instead of sleeping out its
    // round.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PushWatchdog::Run(std::function<bool()> connect, std::atomic<bool>& connected,
                       std::chrono::milliseconds round) {
    for (long long n = 0;; ++n) {
        // Connect is tried every kRoundsPerCheck rounds, starting with round 0; with a count of 5
        // and a 1 s round, a check runs every 5 s.
        if (n % kRoundsPerCheck == 0) {
            ++checks_;
            // The connect result is stored, so a failed attempt leaves the flag false and the next
            // check tries again.
            if (!connected.load()) connected = connect();
        }
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, round, [this] { return stop_; })) return;
    }
}

}  // namespace orvane
