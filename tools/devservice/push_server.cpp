/*
 * Runs one background thread, Loop, that polls an eventfd, the listening socket and every client
 * socket. It accepts clients, cuts each client's byte stream at zero bytes, deciphers each piece
 * and hands it to the handler, then writes the enciphered answers back, each ended by a zero byte.
 * Other threads call Send, SendLater, Close and SetConnectionUid. These share connections_ and
 * delayed_ with the loop under mutex_, and they write to the eventfd so the loop rebuilds its poll
 * set. Every event goes through Record into a bounded log under its own log_mutex_. Start must
 * succeed before anything runs, and Stop joins the thread before closing the sockets.
 */
#include "devservice/push_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "devservice/json_text.h"

namespace orvane::devservice {
namespace {

// A client that never sends a zero byte cannot make us hold more than this.
constexpr std::size_t kMaxPending = 64 * 1024;
// Once the log holds more records than this, the oldest are dropped, so the first seq that
// Messages returns can be above 1.
constexpr std::size_t kLogCapacity = 2000;

// Wall-clock milliseconds, used only to stamp records. Delayed notices use steady_clock, so a
// change of the system clock does not move their due times.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string PeerText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

// cipher_ is a reference, so the cipher object must outlive the server.
PushServer::PushServer(const TicketCipher& cipher, Handler handler)
    : cipher_(cipher), handler_(std::move(handler)) {}

// Stop does nothing when no thread runs, so a server that never started, or was already stopped,
// is destroyed without further work.
PushServer::~PushServer() { Stop(); }

// On any failure this fills error, closes the listening socket if one was made, and returns false
// without starting a thread.
bool PushServer::Start(const std::string& host, int port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "push server: bad host " + host;
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error = std::string("push server: socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Lets a restarted server bind the same port while old connections still linger. The result is
    // not checked.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_fd_, 16) != 0) {
        error = "push server: cannot listen on " + host + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    // Reads back the bound address so port() reports the port the kernel picked when 0 was asked
    // for.
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        error = std::string("push server: eventfd: ") + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    // Reset here so that a server stopped earlier can be started again.
    stopping_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void PushServer::Stop() {
    // Without a joinable thread there is nothing to stop. This also makes the destructor's call
    // after an explicit Stop do nothing.
    if (!thread_.joinable()) return;
    stopping_ = true;
    // The loop may be waiting in poll with no timeout, so only the eventfd wakes it to see
    // stopping_.
    Wake();
    thread_.join();
    // Sockets are closed only after the join, so the loop never polls a closed descriptor. Delayed
    // notices still pending are dropped unsent.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, connection] : connections_) close(connection.fd);
    connections_.clear();
    delayed_.clear();
    close(listen_fd_);
    close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
}

// Adds 1 to the eventfd counter, which makes it readable. Several wakes before the loop reads
// collapse into one event, and a failed write is ignored.
void PushServer::Wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof(one));
    }
}

// Each round rebuilds the poll list under mutex_: index 0 is the eventfd, 1 is the listener, and 2
// onward are the connections in the same order as ids. Connections added or removed by other
// threads take effect on the next round. The timeout is the earliest delayed due time, or -1 (wait
// indefinitely) when none is pending. For example, notices due in 250 ms and 90 s give a timeout
// of 250.
void PushServer::Loop() {
    while (!stopping_) {
        std::vector<pollfd> fds;
        std::vector<int> ids;
        int timeout_ms = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fds.push_back({wake_fd_, POLLIN, 0});
            fds.push_back({listen_fd_, POLLIN, 0});
            for (const auto& [id, connection] : connections_) {
                fds.push_back({connection.fd, POLLIN, 0});
                ids.push_back(id);
            }
            const auto now = std::chrono::steady_clock::now();
            for (const Delayed& d : delayed_) {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
                // An overdue notice gives 0, so poll returns at once. A due time beyond 60 s is
                // capped and worked out again on a later round.
                const int ms = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
                timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
            }
        }
        // An interrupted poll just starts a new round. Any other poll error ends the loop.
        if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
        if (stopping_) break;
        // Reading the 8-byte counter resets it to zero. Without this read the eventfd would stay
        // readable and poll would return at once on every round.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof(count));
        }
        if (fds[1].revents & POLLIN) Accept();
        // POLLHUP and POLLERR also go to Receive, whose recv then returns 0 or an error, so the
        // connection is dropped. A connection removed meanwhile by another thread is not found in
        // Receive, and DropConnection then finds nothing to do.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!Receive(ids[i])) DropConnection(ids[i]);
            }
        }
        // Notices whose time has come.
        std::vector<Delayed> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            // Moves the entries not yet due to the front and takes the due ones off the back in
            // one step. std::partition is not stable, so notices due in the same round can go out
            // in any order.
            auto split = std::partition(delayed_.begin(), delayed_.end(),
                                        [&](const Delayed& d) { return d.due > now; });
            due.assign(split, delayed_.end());
            delayed_.erase(split, delayed_.end());
        }
        for (const Delayed& d : due) {
            std::lock_guard<std::mutex> lock(mutex_);
            // A notice whose connection has gone since SendLater is discarded with no record. A
            // failed write is still recorded as "out".
            if (connections_.count(d.connection) == 0) continue;
            WriteLocked(d.connection, cipher_.Encipher(d.text) + std::string(1, '\0'));
            Json::Value fields(Json::objectValue);
            fields["kind"] = "notice";
            fields["text"] = d.text;
            Record(d.connection, "out", fields);
        }
    }
}

void PushServer::Accept() {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    // An accept error is ignored. A client still pending keeps the listener readable for the next
    // round.
    if (fd < 0) return;
    // A client that stops reading must not hold a sender for long.
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids start at 1 and are never reused, since next_id_ is not reset, even by Stop.
        id = next_id_++;
        Connection connection;
        connection.fd = fd;
        connection.peer = PeerText(peer);
        connections_[id] = connection;
    }
    Json::Value fields(Json::objectValue);
    fields["kind"] = "connected";
    fields["peer"] = PeerText(peer);
    Record(id, "in", fields);
}

// Reads at most one 16 KiB chunk per wakeup. The descriptor is copied out under the lock so recv
// runs without mutex_. EINTR and EAGAIN count as still alive, while end of stream or any other
// error returns false.
bool PushServer::Receive(int id) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return false;
        fd = found->second.fd;
    }
    char chunk[16384];
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        return false;
    }
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every zero byte ends one message, and the bytes after the last zero stay buffered for
        // the next recv. For example, "ab\0c" yields "ab" and keeps "c". Two zeros in a row yield
        // an empty message.
        std::string& buffer = connections_[id].buffer;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t zero;
        while ((zero = buffer.find('\0')) != std::string::npos) {
            messages.push_back(buffer.substr(0, zero));
            buffer.erase(0, zero + 1);
        }
        // Only the unterminated tail is measured, after splitting. Returning here also discards
        // the complete messages split off from this chunk, unhandled.
        if (buffer.size() > kMaxPending) {
            Json::Value fields(Json::objectValue);
            fields["kind"] = "oversized";
            Record(id, "in", fields);
            return false;
        }
    }
    // Messages are handled after mutex_ is released, so the handler and the answer writing can
    // lock it again.
    for (const std::string& message : messages) HandleMessage(id, message);
    return true;
}

// A message is either the exact heartbeat text or a JSON object, and only those two reach the
// handler. Anything else, including an empty text or a JSON array, is recorded as "bad" with its
// byte length and gets no answer. Answers go out in order, and the first failed write stops the
// rest without recording that answer.
void PushServer::HandleMessage(int id, const std::string& cipher_text) {
    const std::string plain = cipher_.Decipher(cipher_text);
    Json::Value fields(Json::objectValue);
    Json::Value parsed;
    if (plain == kHeartbeatText) {
        fields["kind"] = "heartbeat";
    } else if (!plain.empty() && ParseJsonText(plain, parsed) && parsed.isObject()) {
        fields["kind"] = "message";
        fields["method"] = MemberText(parsed, "method");
        fields["uid"] = MemberText(parsed, "uid");
        fields["unique"] = MemberText(parsed, "unique");
        fields["token"] = MemberText(parsed, "token");
        fields["message"] = parsed;
    } else {
        // Not ours: record it and leave the connection as it is.
        fields["kind"] = "bad";
        fields["bytes"] = static_cast<Json::UInt64>(cipher_text.size());
        Record(id, "in", fields);
        return;
    }
    Record(id, "in", fields);
    const std::vector<std::string> answers =
        handler_ ? handler_(id, plain) : std::vector<std::string>();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& answer : answers) {
        if (!WriteLocked(id, cipher_.Encipher(answer) + std::string(1, '\0'))) break;
        Json::Value out(Json::objectValue);
        out["kind"] = "answer";
        out["text"] = answer;
        Record(id, "out", out);
    }
}

// A second call for the same id finds nothing, so "closed" is recorded once.
void PushServer::DropConnection(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    close(found->second.fd);
    connections_.erase(found);
    Json::Value fields(Json::objectValue);
    fields["kind"] = "closed";
    Record(id, "in", fields);
}

// Loops because send may accept only part of the bytes. A zero or error result, including the
// one-second send timeout, returns false, possibly after part of the bytes went out. MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of SIGPIPE.
bool PushServer::WriteLocked(int id, const std::string& bytes) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(found->second.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// An unknown id is ignored, and a second call replaces the uid.
void PushServer::SetConnectionUid(int connection, const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(connection);
    if (found != connections_.end()) found->second.uid = uid;
}

// Holds mutex_ for the whole fan-out. When sending one at a time, the first failed write makes the
// rest of the && chain skip sending. Every text is still recorded with the final ok. For example,
// with three texts and a failure on the second, all three are recorded as delivered=false and the
// third is never sent. An empty texts list counts the connection as reached.
int PushServer::Send(const std::string& uid, const std::vector<std::string>& texts, bool together) {
    std::lock_guard<std::mutex> lock(mutex_);
    int reached = 0;
    for (const auto& [id, connection] : connections_) {
        if (!uid.empty() && connection.uid != uid) continue;
        bool ok = true;
        if (together) {
            std::string bytes;
            for (const std::string& text : texts) bytes += cipher_.Encipher(text) + '\0';
            ok = WriteLocked(id, bytes);
        } else {
            for (const std::string& text : texts) {
                ok = ok && WriteLocked(id, cipher_.Encipher(text) + std::string(1, '\0'));
            }
        }
        for (const std::string& text : texts) {
            Json::Value fields(Json::objectValue);
            fields["kind"] = "notice";
            fields["text"] = text;
            fields["delivered"] = ok;
            Record(id, "out", fields);
        }
        if (ok) ++reached;
    }
    return reached;
}

// The connection is not checked here, only when the notice falls due. A zero or negative delay
// sends it on the next round. Wake makes the loop work out its timeout again.
void PushServer::SendLater(int connection, const std::string& text,
                           std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delayed_.push_back({std::chrono::steady_clock::now() + delay, connection, text});
    }
    Wake();
}

// Uses shutdown rather than close, so the descriptor stays valid while the loop still polls it.
// The count includes every matching connection, even one already shutting down.
int PushServer::Close(const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& [id, connection] : connections_) {
        if (!uid.empty() && connection.uid != uid) continue;
        // The loop sees the end of the stream and forgets the connection.
        shutdown(connection.fd, SHUT_RDWR);
        ++count;
    }
    return count;
}

// Listed in ascending id order, as the std::map holds them.
Json::Value PushServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value list(Json::arrayValue);
    for (const auto& [id, connection] : connections_) {
        Json::Value entry(Json::objectValue);
        entry["id"] = id;
        entry["peer"] = connection.peer;
        entry["uid"] = connection.uid;
        list.append(entry);
    }
    return list;
}

// Takes only log_mutex_, so callers may hold mutex_ as well. seq grows by one per record and
// ClearMessages does not reset it, so a reader's last seen seq stays valid after a clear.
void PushServer::Record(int connection, const char* direction, Json::Value fields) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    fields["seq"] = static_cast<Json::Int64>(next_seq_++);
    fields["connection"] = connection;
    fields["direction"] = direction;
    fields["time_ms"] = static_cast<Json::Int64>(NowMs());
    log_.push_back(std::move(fields));
    while (log_.size() > kLogCapacity) log_.pop_front();
}

// Returns the kept records with seq above since, so 0 returns all of them. A reader passes the
// last seq it saw.
Json::Value PushServer::Messages(std::int64_t since) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    Json::Value list(Json::arrayValue);
    for (const Json::Value& entry : log_) {
        if (entry["seq"].asInt64() > since) list.append(entry);
    }
    return list;
}

// Drops the records but keeps next_seq_, so new records continue the numbering.
void PushServer::ClearMessages() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
}

}  // namespace orvane::devservice
