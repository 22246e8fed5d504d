// A loopback HTTP server for transport tests. It records every request as it
// arrived (request line, headers and body byte for byte, nothing decoded) and
// answers with scripted pieces, so a test controls how an answer is cut into
// chunks, how slowly it comes, or that it never comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test {

struct RecordedRequest {
    std::string raw;  // everything received, body included
    std::string method;
    std::string target;                                        // as sent, not decoded
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;                                          // raw bytes

    // Value of the first header of that name (any case), blanks after the
    // colon removed.
    std::optional<std::string> Header(std::string_view name) const;
    // The value of a form field taken from the raw body, not decoded.
    std::optional<std::string> RawField(std::string_view name) const;
};

struct ScriptedAnswer {
    std::vector<std::string> pieces;     // written one after another
    std::chrono::milliseconds pause{0};  // between pieces
    bool silent = false;                 // never answer; keep the connection open

    // A complete answer with its length.
    static ScriptedAnswer Text(std::string body, std::string extra_headers = {}, int status = 200);
    // A chunked answer, each piece one chunk, each chunk sent on its own.
    static ScriptedAnswer Chunked(const std::vector<std::string>& chunks);
    static ScriptedAnswer Silent();
};

class RecordingHttpServer {
public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

    explicit RecordingHttpServer(Handler handler);
    ~RecordingHttpServer();
    RecordingHttpServer(const RecordingHttpServer&) = delete;
    RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string BaseAddress() const;

    void SetHandler(Handler handler);
    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least count requests have been recorded.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, RecordedRequest& request);
    bool WaitReadable(int fd) const;
    void WriteAll(int fd, std::string_view data) const;

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace orvane::test
