#include "platform/netd_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/netd_route_wire.h"

namespace orvane::platform {
namespace {

// The helper answers as soon as the kernel has; a batch of routes takes well
// under a second. The limit only keeps a caller from hanging on a stuck helper.
constexpr int kAnswerTimeoutSeconds = 30;

// Route requests sent before the answer to the one before them is read:
// the helper works on one while the next is made and sent. Two keep it
// busy; more would only let answers pile up unread.
constexpr std::size_t kRouteRequestsInFlight = 2;

int CodeOf(const Json::Value& answer) {
    const Json::Value& code = answer["code"];
    if (!code.isInt()) return EIO;
    return code.asInt();
}

int SendRequest(int fd, const std::string& bytes) {
    ssize_t sent;
    do {
        sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
}

// What waiting for one answer came to: the answer, or why there is none
// and whether the connection is lost with it.
struct Received {
    std::optional<Json::Value> answer;
    int code = 0;
    std::string why;
    bool lost = false;
};

// Reads until the answer of id comes; events met on the way go to deliver.
Received ReadAnswer(int fd, uint32_t id, int send_error, std::string& buffer,
                    const std::function<void(const Json::Value&)>& deliver) {
    Received received;
    // Even when the send failed, a refusal the helper sent before closing
    // may be waiting; it says more than EPIPE.
    buffer.resize(kNetdMaxMessage + 1);
    for (;;) {
        ssize_t got;
        do {
            got = recv(fd, buffer.data(), buffer.size(), send_error ? MSG_DONTWAIT : 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            const int code = got == 0 ? ECONNRESET : (send_error ? send_error : errno);
            received.code = code == EAGAIN ? ETIMEDOUT : code;
            received.why = "no answer from the helper";
            received.lost = true;
            return received;
        }
        std::string why;
        auto answer =
            DecodeNetdMessage(std::string_view(buffer.data(), static_cast<size_t>(got)), &why);
        if (!answer) {
            received.code = EBADMSG;
            received.why = "unreadable answer from the helper: " + why;
            return received;
        }
        if (answer->isMember("event")) {
            deliver(*answer);
            continue;
        }
        const Json::Value& answer_id = (*answer)["id"];
        const uint32_t got_id = answer_id.isUInt() ? answer_id.asUInt() : 0;
        // Id 0 is the helper speaking for the whole connection (a refusal).
        if (got_id == id || got_id == 0) {
            received.answer = std::move(answer);
            return received;
        }
        // Answers to a request that ran out of time earlier are passed over.
    }
}

}  // namespace

std::string NetdSocketPath() {
    const char* value = std::getenv(kNetdSocketVariable);
    if (value && *value) return value;
    return kNetdDefaultSocket;
}

NetdClient::~NetdClient() {
    if (fd_ >= 0) close(fd_);
}

void NetdClient::Fail(int code, std::string text) {
    error_code_ = code;
    error_ = std::move(text);
}

bool NetdClient::Connect(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        Fail(ENAMETOOLONG, "helper socket path too long");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        Fail(errno, std::strerror(errno));
        return false;
    }
    timeval timeout{};
    timeout.tv_sec = kAnswerTimeoutSeconds;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int saved = errno;
        close(fd_);
        fd_ = -1;
        // The socket is open to the group only, so the file system refuses
        // before the helper can say why; the reason is the same.
        Fail(saved, saved == EACCES ? kNetdRefusal : std::strerror(saved));
        return false;
    }
    const auto answer = Exchange("hello", {});
    if (!answer) return false;
    if (CodeOf(*answer) != 0) {
        Fail(CodeOf(*answer), (*answer)["error"].asString());
        close(fd_);
        fd_ = -1;
        return false;
    }
    seen_uid_ = static_cast<uid_t>((*answer)["result"]["uid"].asUInt());
    error_.clear();
    error_code_ = 0;
    return true;
}

std::optional<Json::Value> NetdClient::Call(const std::string& op, const Json::Value& args) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fd_ < 0) {
        if (error_code_ == 0) Fail(ENOTCONN, "not connected to the helper");
        return std::nullopt;
    }
    return Exchange(op, args);
}

std::optional<Json::Value> NetdClient::Exchange(const std::string& op, const Json::Value& args) {
    const uint32_t id = next_id_++;
    const std::string bytes = EncodeNetdMessage(NetdRequestMessage(op, id, args));
    if (bytes.empty()) {
        Fail(EMSGSIZE, "request too large");
        return std::nullopt;
    }
    std::string buffer;
    Received received = ReadAnswer(fd_, id, SendRequest(fd_, bytes), buffer,
                                   [this](const Json::Value& event) { Deliver(event); });
    if (!received.answer) {
        Fail(received.code, std::move(received.why));
        if (received.lost) {
            close(fd_);
            fd_ = -1;
        }
    }
    return std::move(received.answer);
}

void NetdClient::SetEventSink(const std::string& event,
                              std::function<void(const Json::Value&)> sink) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sinks_[event] = std::move(sink);
}

void NetdClient::Deliver(const Json::Value& event) {
    const Json::Value& name = event["event"];
    if (!name.isString()) return;
    const auto found = sinks_.find(name.asString());
    if (found != sinks_.end() && found->second) found->second(event);
}

bool NetdClient::PumpEvents(int timeout_ms) {
    int fd;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        fd = fd_;
    }
    if (fd < 0) return false;
    // Waited for without the lock, so that calls go on meanwhile; whatever a
    // call read in between is simply not there any more.
    pollfd polled{fd, POLLIN, 0};
    if (poll(&polled, 1, timeout_ms) <= 0) return true;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fd_ < 0) return false;
    std::string buffer(kNetdMaxMessage + 1, '\0');
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) {
        Fail(ECONNRESET, "the helper closed the connection");
        close(fd_);
        fd_ = -1;
        return false;
    }
    const auto message =
        DecodeNetdMessage(std::string_view(buffer.data(), static_cast<size_t>(got)));
    // An answer nobody waits for any more is passed over.
    if (message && message->isMember("event")) Deliver(*message);
    return true;
}

int NetdClient::CreateTun(const std::string& name, const std::string& alias) {
    Json::Value args(Json::objectValue);
    args["name"] = name;
    args["alias"] = alias;
    const auto answer = Call("tun.create", args);
    return answer ? CodeOf(*answer) : error_code_;
}

int NetdClient::RemoveTun(const std::string& name) {
    Json::Value args(Json::objectValue);
    args["name"] = name;
    const auto answer = Call("tun.remove", args);
    return answer ? CodeOf(*answer) : error_code_;
}

int NetdClient::SetAlias(const std::string& name, const std::string& alias) {
    Json::Value args(Json::objectValue);
    args["name"] = name;
    args["alias"] = alias;
    const auto answer = Call("tun.alias", args);
    return answer ? CodeOf(*answer) : error_code_;
}

std::vector<int> NetdClient::AddRoutes(const std::vector<NetdRoute>& routes) {
    return RouteBatches("route.add", routes);
}

std::vector<int> NetdClient::DeleteRoutes(const std::vector<NetdRoute>& routes) {
    return RouteBatches("route.delete", routes);
}

std::vector<int> NetdClient::RouteBatches(const std::string& op,
                                          const std::vector<NetdRoute>& routes) {
    std::vector<int> codes(routes.size(), EIO);
    // A request sent and not yet answered: its id, its first route, its
    // number of routes, and how its sending went (-1: it was not sent).
    struct Pending {
        uint32_t id;
        std::size_t start;
        std::size_t count;
        int send_error;
    };
    std::deque<Pending> pending;
    std::string buffer;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::size_t next = 0;
    while (next < routes.size() || !pending.empty()) {
        while (next < routes.size() && pending.size() < kRouteRequestsInFlight) {
            const std::size_t count = std::min(routes.size() - next, kNetdMaxRoutes);
            const uint32_t id = next_id_++;
            int send_error = -1;
            if (fd_ >= 0) {
                const std::string bytes =
                    EncodeNetdRouteRequest(op, id, routes.data() + next, count);
                if (!bytes.empty()) {
                    send_error = SendRequest(fd_, bytes);
                } else {
                    Fail(EMSGSIZE, "request too large");
                }
            } else if (error_code_ == 0) {
                Fail(ENOTCONN, "not connected to the helper");
            }
            pending.push_back({id, next, count, send_error});
            next += count;
        }
        const Pending batch = pending.front();
        pending.pop_front();
        // Nothing was sent for it: its routes keep EIO.
        if (batch.send_error < 0) continue;
        if (fd_ < 0) {
            if (error_code_ == 0) Fail(ENOTCONN, "not connected to the helper");
            continue;
        }
        Received received = ReadAnswer(fd_, batch.id, batch.send_error, buffer,
                                       [this](const Json::Value& event) { Deliver(event); });
        if (!received.answer) {
            Fail(received.code, std::move(received.why));
            if (received.lost) {
                close(fd_);
                fd_ = -1;
            }
            continue;
        }
        const std::optional<Json::Value>& answer = received.answer;
        const Json::Value& results = (*answer)["result"]["codes"];
        for (std::size_t i = 0; i < batch.count; ++i) {
            const Json::ArrayIndex at = static_cast<Json::ArrayIndex>(i);
            int& code = codes[batch.start + i];
            if (results.isArray() && at < results.size() && results[at].isInt()) {
                code = results[at].asInt();
            } else if (CodeOf(*answer) != 0) {
                code = CodeOf(*answer);
            }
        }
    }
    return codes;
}

NetdClient* ProcessNetdClient(int* error) {
    static std::mutex mutex;
    static NetdClient* client = nullptr;
    static bool told = false;
    if (error) *error = 0;
    if (geteuid() == 0) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (client && client->connected()) return client;
    const std::string path = NetdSocketPath();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // Without the right to search the socket's folder stat fails with
        // EACCES: the helper is there, it just will not have us.
        if (errno != EACCES) return nullptr;
    } else if (!S_ISSOCK(info.st_mode)) {
        return nullptr;
    }
    // Kept for the life of the process: closing it would undo its devices.
    if (!client) client = new NetdClient();
    if (client->Connect(path)) return client;
    if (error) *error = client->error_code() != 0 ? client->error_code() : EIO;
    if (!told) {
        std::fprintf(stderr, "orvane-netd: %s\n", client->error().c_str());
        told = true;
    }
    return nullptr;
}

}  // namespace orvane::platform
