/*
 * Backs the web tests with a process-wide log of engine lines behind one mutex, a loopback HTTP
 * server, and a wait that pumps the toolkit's event loop. RecordWebLog may be called from
 * whichever thread delivers engine lines, and WebLog returns a copy that callers can scan while
 * new lines arrive. PageServer binds its socket before the listening thread starts, so a URL built
 * right after construction already reaches it. The destructor stops the server before joining that
 * thread.
 */
#include "web_test_support.h"

#include <mutex>

#include "framework/xcgui/xcgui_testing.h"

namespace orvane::test {
namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;

}  // namespace

const char* WebEngineUnavailable() {
#if defined(__SANITIZE_ADDRESS__)
    return "the web engine does not run in an AddressSanitizer build (its processes and "
           "allocator are not instrumented); the web views are tested in the normal build";
#else
    return "";
#endif
}

void RecordWebLog(const std::string& line) {
    std::lock_guard lock(g_log_mutex);
    g_log.push_back(line);
}

std::vector<std::string> WebLog() {
    std::lock_guard lock(g_log_mutex);
    return g_log;
}

PageServer::PageServer(std::initializer_list<std::pair<const std::string, std::string>> pages)
    : pages_(pages) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex_);
            // The path is recorded before the lookup, so unknown paths such as a popup's address
            // still show up in Requests().
            if (request.path != "/favicon.ico") requests_.push_back(request.path);
        }
        auto found = pages_.find(request.path);
        if (found == pages_.end()) {
            response.status = 404;
            response.set_content("<html><body>not here</body></html>", "text/html");
            return;
        }
        response.set_content(found->second, "text/html; charset=utf-8");
    });
    // One request a connection: stopping must not wait for idle keep-alive
    // connections of the engine.
    server_.set_keep_alive_max_count(1);
    // Port 0 is never asked for: the OS picks a free one, so parallel test runs do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens from here on: connections wait in its backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

PageServer::~PageServer() {
    // stop() ends listen_after_bind on the server thread; joining first would wait forever.
    server_.stop();
    thread_.join();
}

std::string PageServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> PageServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    return xcgui_testing::RunEventsUntilForTesting(done, timeout_ms);
}

}  // namespace orvane::test
