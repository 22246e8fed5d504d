#include "support/recording_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvane::test {

namespace {

// Limit on the bytes read while looking for the blank line that ends the head (1 << 20 is 1 MiB);
// past it the connection is dropped.
constexpr std::size_t kMaxHead = 1 << 20;

// Lowercases ASCII letters only, so header names compare without regard to case.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Scans in arrival order, so with duplicate headers the first one wins.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers) {
        if (Lower(key) == wanted) return value;
    }
    return std::nullopt;
}

// Splits the body on '&' and returns the first field whose name matches exactly, without
// percent-decoding. For the body "a=1&b=2" and the name "b", the field "a=1" is skipped, start
// becomes 4, and "b=2" yields "2".
std::optional<std::string> RecordedRequest::RawField(std::string_view name) const {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string_view field(body.data() + start, end - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos && field.substr(0, equals) == name) {
            return std::string(field.substr(equals + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Content-Length comes from the body. extra_headers is inserted before the blank line, so each of
// its headers must end with its own CRLF.
ScriptedAnswer ScriptedAnswer::Text(std::string body, std::string extra_headers, int status) {
    ScriptedAnswer answer;
    answer.pieces.push_back(
        "HTTP/1.1 " + std::to_string(status) +
        " Scripted\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body);
    return answer;
}

// Each chunk is prefixed with its size in hex, so a 26-byte chunk gets "1a\r\n". The zero-size
// chunk ends the body.
ScriptedAnswer ScriptedAnswer::Chunked(const std::vector<std::string>& chunks) {
    ScriptedAnswer answer;
    answer.pieces.push_back(
        "HTTP/1.1 200 Scripted\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    char size[32];
    for (const std::string& chunk : chunks) {
        std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
        answer.pieces.push_back(size + chunk + "\r\n");
    }
    answer.pieces.push_back("0\r\n\r\n");
    // A pause between the pieces makes each chunk arrive on its own.
    answer.pause = std::chrono::milliseconds(30);
    return answer;
}

// Serve records such a request but sends nothing back.
ScriptedAnswer ScriptedAnswer::Silent() {
    ScriptedAnswer answer;
    answer.silent = true;
    return answer;
}

RecordingHttpServer::RecordingHttpServer(Handler handler) : handler_(std::move(handler)) {
    // The read end of this pipe is polled by every wait, which is what lets the destructor stop
    // them.
    if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread is started last, so AcceptLoop finds the socket and port already set.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RecordingHttpServer::~RecordingHttpServer() {
    const char stop = 's';
    (void)!write(stop_pipe_[1], &stop, 1);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The acceptor has already been joined, so no new connection threads can appear while
        // these are joined. Their reads return false once the stop byte is there.
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

std::string RecordingHttpServer::BaseAddress() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void RecordingHttpServer::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> RecordingHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t RecordingHttpServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool RecordingHttpServer::WaitForRequests(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs under the lock, and Serve pushes under the same lock before notifying, so
    // no request is missed.
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void RecordingHttpServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked before accepting, so a pending connection is not taken after shutdown
        // begins.
        if (fds[1].revents != 0) return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

// False on stop or a poll error. Stop wins even when fd is readable too.
bool RecordingHttpServer::WaitReadable(int fd) const {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        return true;
    }
}

void RecordingHttpServer::WriteAll(int fd, std::string_view data) const {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends resume,
        // and on error the rest of the data is dropped quietly.
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool RecordingHttpServer::ReadRequest(int fd, RecordedRequest& request) {
    std::string& raw = request.raw;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    // raw may already hold body bytes beyond the blank line after this loop.
    while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
        if (raw.size() > kMaxHead || !WaitReadable(fd)) return false;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = raw.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t first_blank = request_line.find(' ');
    const std::size_t last_blank = request_line.rfind(' ');
    request.method = request_line.substr(0, first_blank);
    // For "POST /a b HTTP/1.1" the method is "POST" and the target is "/a b", everything between
    // the first and last blank.
    if (first_blank != std::string::npos && last_blank > first_blank) {
        request.target = request_line.substr(first_blank + 1, last_blank - first_blank - 1);
    }
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(
            start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const std::size_t colon = line.find(':');
        // Lines without a colon are skipped; leading spaces of a value are trimmed.
        if (colon == std::string::npos) continue;
        std::size_t value_start = colon + 1;
        while (value_start < line.size() && line[value_start] == ' ') ++value_start;
        request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    // Answers 100 Continue before reading the body, so a client that waits for it goes on to send
    // the body.
    if (Lower(request.Header("Expect").value_or("")) == "100-continue") {
        WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // A missing or unparsable Content-Length counts as 0; chunked request bodies are not read.
    const std::size_t length =
        std::strtoull(request.Header("Content-Length").value_or("0").c_str(), nullptr, 10);
    while (raw.size() - (head_end + 4) < length) {
        if (!WaitReadable(fd)) return false;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes past the stated length are dropped.
    request.body = raw.substr(head_end + 4, length);
    return true;
}

void RecordingHttpServer::Serve(int fd) {
    RecordedRequest request;
    if (!ReadRequest(fd, request)) {
        close(fd);
        return;
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    // The handler is copied under the lock and called outside it, so it may call SetHandler or
    // Requests. Without a handler, the answer is an empty 200.
    const ScriptedAnswer answer = handler ? handler(request) : ScriptedAnswer::Text("");
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before the answer is sent, so waiters also see requests whose
        // answer is silent.
        requests_.push_back(std::move(request));
    }
    recorded_.notify_all();
    if (answer.silent) {
        // Hold the line until the client gives up or the server stops.
        char buffer[256];
        while (WaitReadable(fd) && recv(fd, buffer, sizeof(buffer), 0) > 0) {
        }
        close(fd);
        return;
    }
    for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
        if (i > 0 && answer.pause.count() > 0) std::this_thread::sleep_for(answer.pause);
        WriteAll(fd, answer.pieces[i]);
    }
    // Signals end of stream after the last piece, so a client reading to close sees the whole
    // answer.
    shutdown(fd, SHUT_WR);
    close(fd);
}

}  // namespace orvane::test
