// Helpers of the web view tests: a loopback page server and waiting on the
// engine, which answers from other processes at its own pace.
#pragma once

#include <httplib.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// Why the engine cannot run in this build ("" when it can).
const char* WebEngineUnavailable();

void RecordWebLog(const std::string& line);
std::vector<std::string> WebLog();

// Pages by path, served on 127.0.0.1 at a free port for the test's life.
class PageServer {
  public:
    explicit PageServer(std::initializer_list<std::pair<const std::string, std::string>> pages);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string Url(const std::string& path) const;
    // Paths requested so far, in order (the engine's own icon requests left
    // out).
    std::vector<std::string> Requests() const;

  private:
    httplib::Server server_;
    std::map<std::string, std::string> pages_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Runs the event loop until done() holds; the engine works in other
// processes, so the deadline is generous and only ends a failing wait.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = 30000);

}  // namespace orvane::test
