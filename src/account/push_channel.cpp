#include "account/push_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// Connects fd to the address, waiting at most wait, or until abort_fd
// becomes readable. Restores blocking mode.
bool ConnectWithin(int fd, const sockaddr_in& address, std::chrono::milliseconds wait,
                   int abort_fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (rc != 0 && errno != EINPROGRESS) return false;
    if (rc != 0) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {abort_fd, POLLIN, 0}};
        do {
            rc = poll(p, abort_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0 || (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return false;
        }
    }
    if (fcntl(fd, F_SETFL, flags) < 0) return false;
    timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    return true;
}

}  // namespace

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

PushChannel::PushChannel() : abort_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PushChannel::~PushChannel() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (abort_fd_ >= 0) close(abort_fd_);
}

bool PushChannel::has_socket() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

bool PushChannel::Connect() {
    const ClientConfiguration& configuration = Settings::Instance().client_configuration();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(configuration.push_port));
    const bool address_ok = configuration.push_port > 0 && configuration.push_port < 65536 &&
                            inet_pton(AF_INET, configuration.push_host.c_str(),
                                      &address.sin_addr) == 1;

    // The socket is made and connected outside the lock, so that a slow
    // connect never holds up the user-interface thread's sends.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        LogFormatToFile("create socket for server error code %d ", errno);
        return false;
    }
    if (!address_ok || closing_.load() || !ConnectWithin(fd, address, connect_wait_, abort_fd_)) {
        LogToFile("c:connect to server error !");
        close(fd);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (closing_.load()) {
            close(fd);
            return false;
        }
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    LogToFile("c:connect to server success !");
    if (receive_timer_.load() == 0) PostEvent(EventId::kPushConnected, 0);
    return true;
}

void PushChannel::SendFramed(const std::string& cipher) {
    std::string frame = cipher;
    frame.push_back('\0');
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL: a peer that has gone must not end the client.
        const ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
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
    if (receive_timer_.load() != 0) return;
    ThreadTimers* timers = Timers();
    if (!timers) return;
    receive_timer_ = timers->SetTimer(kReceivePeriodMs, [this] { ReceiveTick(); });
}

void PushChannel::Close() {
    closing_ = true;
    if (abort_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(abort_fd_, &one, sizeof(one));
    }
    const int timer = receive_timer_.exchange(0);
    if (timer != 0) {
        if (ThreadTimers* timers = Timers()) timers->KillTimer(timer);
    }
    std::lock_guard lock(mutex_);
    DropLocked();
}

void PushChannel::DropLocked() {
    pending_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    connected_ = false;
}

void PushChannel::ReceiveTick() {
    if (!connected_.load()) return;
    std::vector<std::string> messages;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0) {
            if (errno == EINTR) return;
            LogFormatToFile("error: server select-- %d , close connect  ", errno);
            DropLocked();
            return;
        }
        if (ready == 0) return;
        buffer_.resize(kReceiveBufferSize);
        const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n == 0) {
            LogToFile("c: server close link !");
            DropLocked();
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            LogFormatToFile("error: server recv error %d ,close socket ! ", errno);
            DropLocked();
            return;
        }
        // Several messages can arrive in one receive and one message can be
        // split over two: every complete one is handled, the rest waits.
        pending_.append(buffer_.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t zero = pending_.find('\0'); zero != std::string::npos;
             zero = pending_.find('\0', start)) {
            messages.push_back(pending_.substr(start, zero - start));
            start = zero + 1;
        }
        pending_.erase(0, start);
        if (pending_.size() >= kReceiveBufferSize) {
            LogToFile("c: push message without end, dropped");
            pending_.clear();
        }
    }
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
    if (thread_.joinable()) return;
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
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PushWatchdog::Run(std::function<bool()> connect, std::atomic<bool>& connected,
                       std::chrono::milliseconds round) {
    for (long long n = 0;; ++n) {
        if (n % kRoundsPerCheck == 0) {
            ++checks_;
            if (!connected.load()) connected = connect();
        }
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, round, [this] { return stop_; })) return;
    }
}

}  // namespace orvane
