/*
 * Serves the service's endpoints for development: one HTTP server and one push server on a
 * loopback address, sharing one scenario store, service state and request log. Serve is the single
 * entry for HTTP. It logs each request, applies the scenario's delay or failure for that path,
 * then routes to the API calls, bootstrap page, verify picture, pictures, route lists, downloads
 * or pages. Paths starting "/__" form a control endpoint through which tests read and change the
 * scenario, state, log and push channel. Start must succeed before anything is served; Stop, also
 * run by the destructor, wakes delayed handlers and stops both servers.
 */
#include "devservice/dev_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/ticket_cipher.h"
#include "devservice/envelope.h"
#include "devservice/fixtures.h"
#include "devservice/json_text.h"
#include "devservice/loopback.h"
#include "devservice/pages.h"
#include "devservice/png_image.h"
#include "devservice/push_server.h"
#include "devservice/request_log.h"
#include "devservice/scenario.h"
#include "devservice/service_api.h"
#include "devservice/service_state.h"
#include "platform/files.h"

namespace orvane::devservice {
namespace {

// Upper bound on a request body, 4 MiB. It is enforced both by httplib's payload limit and by the
// streaming POST reader.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Wall-clock milliseconds, used only to timestamp log entries.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Folds ASCII bytes one at a time, so header names match whatever case the client sent.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Accepts 1 to 9 ASCII digits only, so stoi stays within int, since 999999999 is the largest
// accepted value, and no sign or space gets through. "0012" gives 12.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    out = std::stoi(text);
    return true;
}

// Names of files we hand out: no folders, nothing hidden.
bool IsSafeFileName(const std::string& name) {
    // Up to 128 bytes. Since '/' is not among the allowed characters, a name holds no folder part,
    // and the leading-dot rule also excludes "." and "..".
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Serves every connection itself, one request per connection, so that a
// handler can reach the socket it is answering on: closing a connection
// without any answer is what some scenarios need, and httplib hands no
// socket to handlers.
class ConnectionServer : public httplib::Server {
public:
    // The socket of the request this thread is handling; -1 outside one.
    static int CurrentSocket() { return current_socket_; }

private:
    // An httplib Stream over the raw descriptor with its own read buffer of up to 4096 bytes.
    // Every read that refills the buffer and every write first polls for up to kIoTimeoutMs.
    class SocketStream final : public httplib::Stream {
    public:
        explicit SocketStream(int fd) : fd_(fd) {}

        bool is_readable() const override { return Wait(POLLIN); }
        bool is_writable() const override { return Wait(POLLOUT); }
        ssize_t read(char* ptr, std::size_t size) override {
            // The socket is touched only when the buffered bytes are used up. A smaller read is
            // served from what remains.
            if (start_ == buffer_.size()) {
                if (!is_readable()) return -1;
                buffer_.resize(4096);
                ssize_t n;
                do {
                    n = recv(fd_, buffer_.data(), buffer_.size(), 0);
                } while (n < 0 && errno == EINTR);
                // On an error or end of stream the buffer is emptied, so the next read tries recv
                // again. The return is 0 when the peer closed and negative on an error.
                buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                start_ = 0;
                if (n <= 0) return n;
            }
            const std::size_t count = std::min(size, buffer_.size() - start_);
            std::memcpy(ptr, buffer_.data() + start_, count);
            start_ += count;
            return static_cast<ssize_t>(count);
        }
        ssize_t write(const char* ptr, std::size_t size) override {
            if (!is_writable()) return -1;
            ssize_t n;
            do {
                // MSG_NOSIGNAL makes a send to a peer that has gone return an error instead of
                // raising SIGPIPE, which would end the process.
                n = send(fd_, ptr, size, MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            return n;
        }
        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            Address(getpeername, ip, port);
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            Address(getsockname, ip, port);
        }
        ::socket_t socket() const override { return fd_; }

    private:
        // True only when poll reports the event within the timeout. A timeout or an error gives
        // false, which read and write turn into -1.
        bool Wait(short events) const {
            pollfd p{fd_, events, 0};
            int n;
            do {
                n = poll(&p, 1, kIoTimeoutMs);
            } while (n < 0 && errno == EINTR);
            return n > 0;
        }
        template <typename Getter>
        void Address(Getter getter, std::string& ip, int& port) const {
            sockaddr_in address{};
            socklen_t length = sizeof(address);
            char text[INET_ADDRSTRLEN] = {};
            if (getter(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                address.sin_family == AF_INET) {
                inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
                port = ntohs(address.sin_port);
            }
            ip = text;
        }

        static constexpr int kIoTimeoutMs = 5000;
        int fd_;
        std::string buffer_;
        std::size_t start_ = 0;
    };

    // Handles exactly one request on the socket, with the socket visible to the handler through
    // current_socket_. The socket is then shut down and closed whether or not the handler already
    // called CloseConnection.
    bool process_and_close_socket(::socket_t sock) override {
        current_socket_ = sock;
        SocketStream stream(sock);
        bool closed = false;
        // The true argument marks this as the last request on the connection, so keep-alive never
        // takes effect.
        const bool ok = process_request(stream, true, closed, nullptr);
        current_socket_ = -1;
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return ok;
    }

    // Thread-local because the pool runs many handlers at once, and each thread must see only its
    // own socket.
    static thread_local int current_socket_;
};

thread_local int ConnectionServer::current_socket_ = -1;

// Ends the connection being answered on this thread without an answer.
void CloseConnection() {
    // Outside a request the value is -1 and nothing is done.
    const int fd = ConnectionServer::CurrentSocket();
    // Shut down, not closed: the descriptor is closed once the handler is done.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// The first matching substring wins, in the order banner, _detail, _img, _path, with 64x64 when
// none matches. "home_banner_img.png" gets 560x140 from banner before _img is looked at.
void PictureSize(const std::string& name, int& width, int& height) {
    width = height = 64;
    if (name.find("banner") != std::string::npos) {
        width = 560, height = 140;
    } else if (name.find("_detail") != std::string::npos) {
        width = 240, height = 135;
    } else if (name.find("_img") != std::string::npos) {
        width = 400, height = 225;
    } else if (name.find("_path") != std::string::npos) {
        width = 120, height = 68;
    }
}

Json::Value ErrorObject(const std::string& message) {
    Json::Value error(Json::objectValue);
    error["error"] = message;
    return error;
}

}  // namespace

// The path comes from a macro that the build defines.
std::string DefaultDownloadsFolder() { return ORVANE_DEVSERVICE_DOWNLOADS; }

// Members are built in declaration order, so both ciphers exist before push, and fixtures, state,
// scenario and push exist before api. The push callback calls api, which is built after push, so
// push must not invoke it during construction.
struct DevService::Impl {
    explicit Impl(DevServiceConfig c)
        : config(std::move(c)),
          cipher(config.service_key),
          domain_cipher(config.domain_key),
          push(cipher,
               [this](int connection, const std::string& plain) {
                   return api.HandlePush(connection, plain);
               }),
          api(fixtures, cipher, state, scenario, push) {}

    bool Start(std::string& error);
    void Stop();

    // Sleeps unless the server is stopping; false when it is.
    bool WaitFor(int ms);

    void Serve(const httplib::Request& req, httplib::Response& res, const std::string& body);
    void ServeControl(const httplib::Request& req, httplib::Response& res, const std::string& body);
    void ServeApi(const httplib::Request& req, httplib::Response& res, const std::string& body,
                  std::int64_t seq);
    void ServeBootstrap(const httplib::Request& req, httplib::Response& res, std::int64_t seq);
    void ServeVerify(httplib::Response& res, std::int64_t seq);
    bool ServePage(const httplib::Request& req, httplib::Response& res, const std::string& body);
    // A file of the downloads folders, whole or the range asked for; with
    // cut only the first half of it, then the connection breaks.
    bool ServeDownload(const httplib::Request& req, httplib::Response& res, bool cut,
                       std::int64_t seq);
    void ApplyFailure(const ScenarioStore::Decision& decision, const httplib::Request& req,
                      httplib::Response& res, std::int64_t seq);
    void Reset();
    void Print(const std::string& line);

    // Host, ports, keys, folders, initial scenario and logging switch, kept as given.
    DevServiceConfig config;
    // Seals and opens the service API's tickets and answers, and is handed to the push server.
    TicketCipher cipher;
    // Used only to build the bootstrap payload.
    TicketCipher domain_cipher;
    Fixtures fixtures;
    ServiceState state;
    ScenarioStore scenario;
    RequestLog log;
    PushServer push;
    ServiceApi api;
    ConnectionServer server;
    std::thread thread;
    // Zero until Start binds; then the bound port.
    int port = 0;
    // Empty until Start binds; the bootstrap payload and /__state report it.
    std::string base_url;

    // Together these let Stop wake every handler sleeping in WaitFor. stopping is set by Stop and
    // never cleared.
    std::mutex wait_mutex;
    std::condition_variable wait_cv;
    bool stopping = false;
    // Keeps lines printed from pool threads from interleaving.
    std::mutex print_mutex;
};

bool DevService::Impl::Start(std::string& error) {
    if (!IsLoopbackIpv4(config.host)) {
        error = "refusing to listen on " + config.host + ": only 127.0.0.0/8 is allowed";
        return false;
    }
    if (config.service_key.empty() || config.domain_key.empty()) {
        error = "the service key and the domain key are needed";
        return false;
    }
    const std::string folder =
        config.fixtures_folder.empty() ? DefaultFixturesFolder() : config.fixtures_folder;
    if (!LoadFixtures(folder, fixtures, error)) return false;

    Scenario initial;
    // A heartbeat_seconds from the fixtures replaces the default, and the config's scenario patch
    // may replace it again.
    if (fixtures.service["heartbeat_seconds"].isInt()) {
        initial.heartbeat_seconds = fixtures.service["heartbeat_seconds"].asInt();
    }
    if (!config.scenario.isNull() && !ApplyScenarioPatch(initial, config.scenario, error)) {
        error = "scenario: " + error;
        return false;
    }
    scenario.Replace(initial);
    state.Reset(fixtures, NowSeconds());

    // The push server starts first so its port is known for SetAddresses below. A later HTTP bind
    // failure stops it again.
    if (!push.Start(config.host, config.push_port, error)) return false;

    // 24 workers, because handlers may sleep for scenario delays and hangs while other requests
    // still need serving.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Address reuse only: with httplib's default of port reuse as well, a
    // second instance would share the port instead of failing to start.
    server.set_socket_options([](::socket_t sock) {
        const int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });
    server.set_payload_max_length(kMaxBody);
    // Every GET path goes to Serve, which does all routing itself.
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Serve(req, res, std::string());
    });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
        // Read here, not by the library, so the form body stays exactly as
        // it was sent (and is not limited to a small form size).
        std::string body;
        const bool complete = reader([&](const char* data, std::size_t length) {
            body.append(data, length);
            // Returning false stops reading once the body passes kMaxBody, and then complete is
            // false and the answer is 413.
            return body.size() <= kMaxBody;
        });
        if (!complete) {
            res.status = 413;
            res.set_content("too large", kText);
            return;
        }
        Serve(req, res, body);
    });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Serve(req, res, req.body);
    });
    server.Delete(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Serve(req, res, req.body);
    });

    // Port 0 lets the system pick a free port. bind_to_any_port returns that port, or -1 on
    // failure.
    if (config.port == 0) {
        port = server.bind_to_any_port(config.host);
    } else {
        port = server.bind_to_port(config.host, config.port) ? config.port : -1;
    }
    if (port <= 0) {
        error = "cannot listen on " + config.host + ":" + std::to_string(config.port);
        push.Stop();
        return false;
    }
    base_url = "http://" + config.host + ":" + std::to_string(port);
    api.SetAddresses({base_url, config.host, push.port()});
    // listen_after_bind blocks on this thread until server.stop.
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    for (int i = 0; i < 500 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!server.is_running()) {
        error = "the HTTP server did not start";
        Stop();
        return false;
    }
    return true;
}

void DevService::Impl::Stop() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex);
        // Set and announced first, so handlers waiting in WaitFor return at once instead of
        // holding up the server's shutdown.
        stopping = true;
    }
    wait_cv.notify_all();
    // server.stop runs only when the listening thread was started. After the first join the thread
    // is no longer joinable, so a second Stop only repeats push.Stop.
    if (thread.joinable()) {
        server.stop();
        thread.join();
    }
    push.Stop();
}

bool DevService::Impl::WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(wait_mutex);
    // The predicate is checked before waiting, so once stopping is set this returns false at once.
    // True means the whole time passed.
    return !wait_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void DevService::Impl::Print(const std::string& line) {
    // With log_requests off nothing is printed, while the request log still records everything.
    if (!config.log_requests) return;
    std::lock_guard<std::mutex> lock(print_mutex);
    std::cout << line << std::endl;
}

// Returns scenario, state, api, log and push messages to how Start left them. Fixtures are not
// reloaded.
void DevService::Impl::Reset() {
    scenario.Reset();
    state.Reset(fixtures, NowSeconds());
    api.Reset();
    log.Clear();
    push.ClearMessages();
}

void DevService::Impl::Serve(const httplib::Request& req, httplib::Response& res,
                             const std::string& body) {
    // Control paths skip the log and the scenario, so tests' own calls never appear in /__requests
    // and never use up a scenario decision.
    if (StartsWith(req.path, "/__")) {
        ServeControl(req, res, body);
        return;
    }
    Json::Value entry(Json::objectValue);
    entry["time_ms"] = static_cast<Json::Int64>(NowMs());
    entry["method"] = req.method;
    entry["target"] = req.target;
    entry["path"] = req.path;
    entry["remote"] = req.remote_addr;
    Json::Value headers(Json::objectValue);
    // For a header sent more than once, only the first value under its lowercased name is kept.
    for (const auto& [name, value] : req.headers) {
        const std::string key = Lower(name);
        if (!headers.isMember(key)) headers[key] = value;
    }
    entry["headers"] = headers;
    entry["outcome"] = "pending";
    // The entry is added as pending first. The handlers then update it through seq with their
    // outcome.
    const std::int64_t seq = log.Add(entry);

    // The scenario's decision for this path, carrying any delay and failure.
    const ScenarioStore::Decision decision = scenario.Take(req.path);
    // A delay cut short by Stop ends the connection without an answer.
    if (decision.delay_ms > 0 && !WaitFor(decision.delay_ms)) {
        CloseConnection();
        return;
    }
    // A cut needs the download's bytes: it is served below.
    const bool cut = decision.fail == Failure::kCut && req.method == "GET" &&
                     StartsWith(req.path, "/download/");
    // Every other failure is answered by ApplyFailure instead of the normal route.
    if (decision.fail != Failure::kNone && !cut) {
        ApplyFailure(decision, req, res, seq);
        return;
    }

    Json::Value outcome(Json::objectValue);
    outcome["outcome"] = "answered";
    // Known API paths are tried first, so they never reach the generic unknown-path answer below.
    if (req.method == "POST" && api.Knows(req.path)) {
        ServeApi(req, res, body, seq);
        return;
    }
    if (req.method == "GET" && req.path == "/api/address") {
        ServeBootstrap(req, res, seq);
        return;
    }
    if (req.method == "GET" && req.path == "/api/account/verify") {
        ServeVerify(res, seq);
        return;
    }
    if (req.method == "POST" && (StartsWith(req.path, "/api/") || StartsWith(req.path, "/core/"))) {
        // An unknown service path still gets an answer the client can read.
        Answer unknown;
        unknown.ret = 404;
        unknown.code = "not_found";
        unknown.msg = "接口不存在";
        res.status = 404;
        res.set_content(SealAnswer(cipher, unknown, NowSeconds()), kJson);
        outcome["ret"] = 404;
        log.Update(seq, outcome);
        Print("POST " + req.target + " -> unknown path");
        return;
    }
    if (req.method == "GET" && StartsWith(req.path, "/pic/")) {
        // The name is what follows the last slash: "/pic/a/b.png" gives "b.png". An unusable name
        // falls through to the 404.
        const std::string name = req.path.substr(req.path.rfind('/') + 1);
        const bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
        if (png && IsSafeFileName(name)) {
            int width = 0, height = 0;
            PictureSize(name, width, height);
            res.status = 200;
            res.set_content(MakeNamedPicture(req.path, width, height), "image/png");
            log.Update(seq, outcome);
            return;
        }
    }
    if (req.method == "GET" && StartsWith(req.path, "/route/")) {
        // "/route/12/3" leaves "12/3", giving game 12 and area 3. "/route/12/3/4" fails because
        // ParseInt rejects "3/4".
        const std::string rest = req.path.substr(7);
        const std::size_t slash = rest.find('/');
        int game_id = 0, area_id = 0;
        std::string file;
        if (slash != std::string::npos && ParseInt(rest.substr(0, slash), game_id) &&
            ParseInt(rest.substr(slash + 1), area_id) && api.RouteFile(game_id, area_id, file)) {
            res.status = 200;
            res.set_content(file, kText);
            log.Update(seq, outcome);
            Print("GET " + req.target + " -> route list");
            return;
        }
    }
    // When ServeDownload finds no file, the request goes on through the later checks to the 404.
    if (req.method == "GET" && StartsWith(req.path, "/download/") &&
        ServeDownload(req, res, cut, seq)) {
        return;
    }
    if (StartsWith(req.path, "/page/") && ServePage(req, res, body)) {
        log.Update(seq, outcome);
        return;
    }
    // Reached by any request that no route above answered, including methods other than GET, POST
    // and DELETE paths that match nothing.
    res.status = 404;
    res.set_content(MessagePage("404", "页面不存在"), kHtml);
    outcome["outcome"] = "not_found";
    log.Update(seq, outcome);
    Print(req.method + " " + req.target + " -> 404");
}

bool DevService::Impl::ServeDownload(const httplib::Request& req, httplib::Response& res,
                                     bool cut, std::int64_t seq) {
    // Drops the ten characters of "/download/".
    const std::string name = req.path.substr(10);
    if (!IsSafeFileName(name)) return false;
    const std::string fixtures =
        config.fixtures_folder.empty() ? DefaultFixturesFolder() : config.fixtures_folder;
    // Shared so the content provider below keeps the bytes alive after this function returns.
    auto data = std::make_shared<std::string>();
    bool found = false;
    // config.downloads_folder is searched before the fixtures' downloads folder, and an empty
    // folder entry is skipped.
    for (const std::string& folder : {config.downloads_folder, fixtures + "/downloads"}) {
        if (!folder.empty() && platform::ReadWholeFile(platform::JoinPath(folder, name), *data)) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    Json::Value outcome(Json::objectValue);
    outcome["outcome"] = cut ? "cut" : "answered";
    // The outcome is logged before the bytes are sent, so a cut is recorded even though the client
    // sees only a broken transfer.
    log.Update(seq, outcome);
    // A range is answered as such (httplib cuts the bytes out).
    res.status = req.ranges.empty() ? 200 : 206;
    if (!cut) {
        // httplib answers a range request with 206 and the bytes asked for.
        res.set_content(*data, "application/octet-stream");
        Print("GET " + req.target + " -> " + std::to_string(data->size()) + " bytes");
        return true;
    }
    Print("GET " + req.target + " -> cut halfway");
    // Shared between the provider's calls so the halfway point is fixed on the first call.
    auto half = std::make_shared<std::size_t>(0);
    res.set_content_provider(
        data->size(), "application/octet-stream",
        [data, half](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The first call asks for the whole answer: half of it is sent.
            if (*half == 0) *half = offset + length / 2;
            // Returning false at the halfway point ends the answer short. A 1000-byte file gives
            // half 500 on the first call; one write of 500 bytes follows, since 500 is under
            // 16384, and the next call at offset 500 returns false.
            if (offset >= *half) return false;
            const std::size_t n = std::min<std::size_t>(*half - offset, 16384);
            return sink.write(data->data() + offset, n);
        });
    return true;
}

void DevService::Impl::ApplyFailure(const ScenarioStore::Decision& decision,
                                    const httplib::Request& req, httplib::Response& res,
                                    std::int64_t seq) {
    Json::Value outcome(Json::objectValue);
    outcome["outcome"] = FailureName(decision.fail);
    log.Update(seq, outcome);
    Print(req.method + " " + req.target + " -> scenario " + FailureName(decision.fail));
    // 200 is the default, so the body-shaped failures below arrive with a success status.
    res.status = 200;
    Json::Value outer(Json::objectValue);
    switch (decision.fail) {
        case Failure::kNone:
            return;
        case Failure::kClose:
        // The connection is already shut down, so the 500 never reaches the client.
        case Failure::kCut:  // only downloads can be cut halfway
            CloseConnection();
            res.status = 500;
            return;
        case Failure::kHang:
            // Holds the connection for hang_ms, or until Stop, and then ends it without an answer.
            WaitFor(decision.rule.hang_ms);
            CloseConnection();
            res.status = 500;
            return;
        case Failure::kHttp500:
            res.status = 500;
            res.set_content("<html><body>500 Internal Server Error</body></html>", kHtml);
            return;
        case Failure::kNotJson:
            // Status 200 with an HTML body where JSON is expected.
            res.set_content("<html><body>502 Bad Gateway</body></html>", kHtml);
            return;
        case Failure::kNoResponse:
            // A JSON object with no response member.
            outer["result"] = "ok";
            break;
        case Failure::kEmptyResponse:
            outer["response"] = "";
            break;
        case Failure::kUndecipherable:
            outer["response"] = "QUJDREVG";  // decodes to fewer bytes than a cipher's tail
            break;
        case Failure::kInnerNotJson:
            // Valid cipher text whose plain text is not JSON.
            outer["response"] = cipher.Encipher("服务器繁忙，请稍后再试");
            break;
        // A refusal with the scenario's ret, code and msg, shaped like a real answer, plain or
        // sealed as the path requires.
        case Failure::kRefuse: {
            Answer answer;
            answer.ret = decision.rule.ret;
            answer.code = decision.rule.code;
            answer.msg = decision.rule.msg;
            res.set_content(ServiceApi::IsPlain(req.path)
                                ? PlainAnswer(answer, NowSeconds())
                                : SealAnswer(cipher, answer, NowSeconds()),
                            kJson);
            return;
        }
    }
    res.set_content(ToJsonText(outer), kJson);
}

void DevService::Impl::ServeApi(const httplib::Request& req, httplib::Response& res,
                                const std::string& body, std::int64_t seq) {
    const std::int64_t now = NowSeconds();
    SignedHeaders headers;
    // Only tl- headers are kept, lowercased. The signature check and the handlers both use this
    // set.
    for (const auto& [name, value] : req.headers) {
        const std::string key = Lower(name);
        if (StartsWith(key, "tl-")) headers.emplace(key, value);
    }
    const Scenario current = scenario.Get();
    const SignVerdict verdict =
        CheckSignature(headers, config.service_key, now, current.time_window_s);
    const bool plain = ServiceApi::IsPlain(req.path);
    const auto fields = ParseRawForm(body);

    Answer answer;
    Json::Value params(Json::objectValue);
    bool opened = false;
    // A signature failure is answered without reading the form, so params stays empty and the log
    // shows no parameters.
    if (verdict == SignVerdict::kMissing) {
        answer = {1, "sign_missing", "缺少签名", Json::Value()};
    } else if (verdict == SignVerdict::kBadSignature) {
        answer = {1, "sign_error", "签名校验失败", Json::Value()};
    } else if (verdict == SignVerdict::kStale) {
        answer = {1, "timestamp_expired", "请求已过期，请校准系统时间", Json::Value()};
    } else if (plain) {
        for (const auto& [name, value] : fields) params[name] = value;
        opened = true;
    } else {
        const auto ticket = fields.find("ticketV1");
        if (ticket == fields.end()) {
            answer = {1, "ticket_missing", "缺少请求参数", Json::Value()};
        } else if (!OpenTicket(cipher, ticket->second, params)) {
            answer = {1, "ticket_error", "请求参数解析失败", Json::Value()};
        } else {
            opened = true;
        }
    }
    // The handler runs only when the parameters were obtained; otherwise the refusal chosen above
    // is the answer.
    if (opened) answer = api.Handle({req.path, params, headers, now});

    res.status = 200;
    // The answer uses the same form as the request: plain paths answer in plain text, all others
    // sealed.
    res.set_content(plain ? PlainAnswer(answer, now) : SealAnswer(cipher, answer, now), kJson);

    Json::Value outcome(Json::objectValue);
    outcome["outcome"] = "answered";
    outcome["sign"] = SignVerdictName(verdict);
    outcome["params"] = RequestLog::MaskSecrets(params);
    outcome["ret"] = answer.ret;
    outcome["code"] = answer.code;
    outcome["msg"] = answer.msg;
    log.Update(seq, outcome);

    // Printed without passwords, tokens or session ids.
    Json::Value shown = RequestLog::MaskSecrets(params);
    for (const char* secret : {"token", "session_id"}) {
        if (shown.isMember(secret)) shown[secret] = "***";
    }
    Print("POST " + req.target + " sign=" + SignVerdictName(verdict) + " ret=" +
          std::to_string(answer.ret) + " code=" + answer.code + " params=" + ToJsonText(shown));
}

void DevService::Impl::ServeBootstrap(const httplib::Request& req, httplib::Response& res,
                                      std::int64_t seq) {
    Json::Value outcome(Json::objectValue);
    // The time parameter must be present and made only of ASCII digits.
    const std::string time = req.get_param_value("time");
    // The client always sends its clock; without it this is not our client.
    if (time.empty() || time.find_first_not_of("0123456789") != std::string::npos) {
        res.status = 400;
        res.set_content("missing time", kText);
        outcome["outcome"] = "bad_request";
        log.Update(seq, outcome);
        Print("GET " + req.target + " -> 400 (no time)");
        return;
    }
    const std::string mode = scenario.Get().bootstrap;
    std::string payload = BootstrapPayload(domain_cipher, base_url);
    std::string page;
    // Bootstrap modes: odd_length drops the payload's last character, no_end_marker leaves out the
    // end marker, no_markers sends a page with no payload at all, and any other value gives the
    // normal page.
    if (mode == "odd_length") {
        payload.pop_back();
        page = BootstrapPage(payload);
    } else if (mode == "no_end_marker") {
        page = BootstrapPage(payload, false);
    } else if (mode == "no_markers") {
        page = "<html><body>service moved</body></html>\n";
    } else {
        page = BootstrapPage(payload);
    }
    res.status = 200;
    res.set_content(page, kHtml);
    outcome["outcome"] = "answered";
    outcome["bootstrap"] = mode;
    log.Update(seq, outcome);
    Print("GET " + req.target + " -> bootstrap (" + mode + ")");
}

void DevService::Impl::ServeVerify(httplib::Response& res, std::int64_t seq) {
    const std::int64_t now = NowSeconds();
    const std::string fixed = scenario.Get().verify_code;
    // An empty scenario verify_code means a random four-digit code. The code is stored with its
    // time, and the log outcome records it so tests can read the picture's content.
    const std::string code = fixed.empty() ? ServiceState::RandomDigits(4) : fixed;
    state.RememberVerifyCode(code, now);
    res.status = 200;
    res.set_content(MakeCodePicture(code), "image/png");
    Json::Value outcome(Json::objectValue);
    outcome["outcome"] = "answered";
    outcome["verify_code"] = code;
    log.Update(seq, outcome);
    Print("GET /api/account/verify -> picture");
}

bool DevService::Impl::ServePage(const httplib::Request& req, httplib::Response& res,
                                 const std::string& body) {
    // Drops the six characters of "/page/". Returning false anywhere below makes Serve answer 404.
    const std::string page = req.path.substr(6);
    res.status = 200;
    if (req.method == "GET") {
        if (page == "bind") {
            res.set_content(BindPage(), kHtml);
        } else if (page == "agreement") {
            res.set_content(AgreementPage(), kHtml);
        } else if (page == "reg") {
            res.set_content(RegisterPage(), kHtml);
        } else if (page == "forget_pass") {
            res.set_content(ForgetPasswordPage(), kHtml);
        } else if (page == "buy" || page == "package") {
            const std::string session_id = req.get_param_value("session_id");
            std::optional<Account> account;
            // An unknown or missing session id still renders the page, just without an account.
            if (const auto session = state.FindSessionById(session_id)) {
                account = state.FindById(session->uid);
            }
            res.set_content(PackagePage(fixtures.service["plans"], account, session_id), kHtml);
        } else if (page == "alipay") {
            const auto order = state.FindOrder(req.get_param_value("order"));
            if (!order) return false;
            // The plan id is used as the name when no plan matches. If several match, the last one
            // wins.
            std::string plan_name = order->plan;
            for (const Json::Value& plan : fixtures.service["plans"]) {
                if (plan["id"].asString() == order->plan) plan_name = plan["name"].asString();
            }
            res.set_content(PaymentPage(*order, plan_name), kHtml);
        } else if (page == "order_status") {
            const auto order = state.FindOrder(req.get_param_value("order"));
            Json::Value answer(Json::objectValue);
            // An unknown order reports paid as false.
            answer["paid"] = order && order->paid;
            res.set_content(ToJsonText(answer), kJson);
        } else if (page == "event") {
            const std::string name = req.get_param_value("name");
            for (const Json::Value& banner : fixtures.service["banners"]) {
                if (banner["page"].asString() == name) {
                    res.set_content(MessagePage(banner["title"].asString(), "活动详情请关注官网。"),
                                    kHtml);
                    return true;
                }
            }
            // A name that matches no banner gives a 404.
            return false;
        } else if (page == "update") {
            const Json::Value& update = fixtures.service["update"];
            res.set_content(
                MessagePage("版本 " + update["version"].asString(), update["notes"].asString()),
                kHtml);
        } else {
            return false;
        }
        return true;
    }
    // Only the order and pay forms are handled by POST.
    if (req.method != "POST") return false;
    const auto form = ParseRawForm(body);
    auto field = [&](const char* name) {
        const auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    Json::Value answer(Json::objectValue);
    if (page == "order") {
        const auto session = state.FindSessionById(field("session_id"));
        const std::string plan_id = field("plan");
        int days = 0;
        // Days come from the last plan whose id matches. An unknown plan leaves days at 0, which
        // gives the missing-plan error.
        for (const Json::Value& plan : fixtures.service["plans"]) {
            if (plan["id"].asString() == plan_id) days = plan["days"].asInt();
        }
        if (!session) {
            answer["error"] = "请先登录";
        } else if (days <= 0) {
            answer["error"] = "套餐不存在";
        } else {
            answer["order"] = state.CreateOrder(session->uid, plan_id, days).id;
        }
    } else if (page == "pay") {
        // paid is whatever PayOrder returns for the given order id.
        answer["paid"] = state.PayOrder(field("order"), NowSeconds());
    } else {
        return false;
    }
    res.set_content(ToJsonText(answer), kJson);
    return true;
}

void DevService::Impl::ServeControl(const httplib::Request& req, httplib::Response& res,
                                    const std::string& body) {
    // Checked by peer address for each request, on top of the loopback-only listen address.
    if (!IsLoopbackPeer(req.remote_addr)) {
        res.status = 403;
        res.set_content(ToJsonText(ErrorObject("the control endpoint answers loopback only")),
                        kJson);
        return;
    }
    const std::string& path = req.path;
    const std::string& method = req.method;
    // A missing or non-numeric since counts as 0, which ParseInt also gives for more than nine
    // digits.
    auto since = [&]() -> std::int64_t {
        const std::string text = req.get_param_value("since");
        int value = 0;
        return ParseInt(text, value) ? value : 0;
    };
    auto reply = [&](int status, const Json::Value& value) {
        res.status = status;
        res.set_content(ToStyledText(value), kJson);
    };
    Json::Value input;
    // An empty body is allowed and leaves input null.
    if (method == "POST" && !body.empty() && !ParseJsonText(body, input)) {
        reply(400, ErrorObject("the body is not JSON"));
        return;
    }

    if (path == "/__scenario" && method == "GET") {
        reply(200, ScenarioToJson(scenario.Get()));
    } else if (path == "/__scenario" && method == "POST") {
        std::string error;
        // A null input is applied as an empty patch, so the reply just shows the current scenario.
        if (!scenario.Apply(input.isNull() ? Json::Value(Json::objectValue) : input, error)) {
            reply(400, ErrorObject(error));
            return;
        }
        Print("scenario changed: " + ToJsonText(input));
        reply(200, ScenarioToJson(scenario.Get()));
    } else if (path == "/__reset" && method == "POST") {
        Reset();
        Json::Value done(Json::objectValue);
        done["reset"] = true;
        reply(200, done);
    } else if (path == "/__requests" && method == "GET") {
        Json::Value out(Json::objectValue);
        out["requests"] = log.Snapshot(since(), req.get_param_value("path"));
        reply(200, out);
    } else if ((path == "/__requests" && method == "DELETE") ||
               (path == "/__requests/clear" && method == "POST")) {
        log.Clear();
        Json::Value done(Json::objectValue);
        done["cleared"] = true;
        reply(200, done);
    } else if (path == "/__push" && method == "GET") {
        Json::Value out(Json::objectValue);
        out["connections"] = push.Connections();
        out["messages"] = push.Messages(since());
        reply(200, out);
    } else if (path == "/__push" && method == "POST") {
        if (!input.isObject()) {
            reply(400, ErrorObject("a JSON object is needed"));
            return;
        }
        const std::string uid = MemberText(input, "uid");
        Json::Value out(Json::objectValue);
        // close takes precedence, and any messages in the same request are not sent.
        if (input["close"].isBool() && input["close"].asBool()) {
            out["closed"] = push.Close(uid);
            reply(200, out);
            return;
        }
        // One notice, or several in "messages"; each is a typed notice or a
        // raw "text" sent as it is.
        Json::Value items(Json::arrayValue);
        // A messages array takes the place of the single notice. Otherwise the whole input object
        // is the one message.
        if (input["messages"].isArray()) {
            items = input["messages"];
        } else {
            items.append(input);
        }
        std::vector<std::string> texts;
        for (const Json::Value& item : items) {
            if (!item.isObject()) {
                reply(400, ErrorObject("each message must be an object"));
                return;
            }
            // A string text member wins over type and is sent unchanged.
            if (item["text"].isString()) {
                texts.push_back(item["text"].asString());
                continue;
            }
            const std::string type = MemberText(item, "type");
            if (type.empty()) {
                reply(400, ErrorObject("a message needs \"type\" or \"text\""));
                return;
            }
            Json::Value notice(Json::objectValue);
            // Without an integer ret, overtop and error notices get 1 and other types get 0. Type
            // "bind" with no ret gives 0.
            const bool order = type == "overtop" || type == "error";
            notice["ret"] = item["ret"].isInt() ? item["ret"].asInt() : (order ? 1 : 0);
            notice["msg"] = MemberText(item, "msg");
            Json::Value data(Json::objectValue);
            data["type"] = type;
            if (item["token"].isString()) data["token"] = item["token"].asString();
            notice["ret_data"] = data;
            texts.push_back(ToJsonText(notice));
        }
        // together is passed on to push.Send with the collected texts, and its result is reported
        // as sent.
        const bool together = input["together"].isBool() && input["together"].asBool();
        out["sent"] = push.Send(uid, texts, together);
        reply(200, out);
    } else if (path == "/__state" && method == "GET") {
        // A snapshot for tests: addresses, picture and SMS codes, sessions with their tokens, and
        // orders.
        Json::Value out(Json::objectValue);
        out["base_url"] = base_url;
        out["bootstrap_address"] = base_url + "/api/address";
        out["push_host"] = config.host;
        out["push_port"] = push.port();
        Json::Value codes(Json::arrayValue);
        for (const std::string& code : state.RecentVerifyCodes(NowSeconds())) codes.append(code);
        out["verify_codes"] = codes;
        Json::Value sms(Json::objectValue);
        for (const auto& [key, code] : state.SmsCodes()) sms[key] = code;
        out["sms_codes"] = sms;
        Json::Value sessions(Json::arrayValue);
        for (const Session& session : state.Sessions()) {
            Json::Value s(Json::objectValue);
            s["uid"] = session.uid;
            s["username"] = session.username;
            s["session_id"] = session.session_id;
            s["union_id"] = session.union_id;
            s["token"] = session.token;
            sessions.append(s);
        }
        out["sessions"] = sessions;
        Json::Value orders(Json::arrayValue);
        for (const Order& order : state.Orders()) {
            Json::Value o(Json::objectValue);
            o["id"] = order.id;
            o["uid"] = order.uid;
            o["plan"] = order.plan;
            o["paid"] = order.paid;
            orders.append(o);
        }
        out["orders"] = orders;
        reply(200, out);
    } else {
        reply(404, ErrorObject("unknown control path " + method + " " + path));
    }
}

DevService::DevService(DevServiceConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

// Stop runs again here, so a service that was never stopped is shut down when it is destroyed.
DevService::~DevService() { impl_->Stop(); }

bool DevService::Start(std::string& error) { return impl_->Start(error); }

void DevService::Stop() { impl_->Stop(); }

int DevService::port() const { return impl_->port; }

int DevService::push_port() const { return impl_->push.port(); }

std::string DevService::base_url() const { return impl_->base_url; }

// The same address that /__state reports as bootstrap_address.
std::string DevService::bootstrap_address() const { return impl_->base_url + "/api/address"; }

}  // namespace orvane::devservice
