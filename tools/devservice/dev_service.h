// The stand-in for the operator's servers on the loopback network: one HTTP
// server (bootstrap address, service API, pictures, pages, route lists and
// the control endpoint "/__...") and the TCP push server.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace orvane::devservice {

// The folder the build writes the stand-in's update package to.
std::string DefaultDownloadsFolder();

struct DevServiceConfig {
    std::string host = "127.0.0.1";  // must lie inside 127.0.0.0/8
    int port = 18080;                // 0 picks a free port
    int push_port = 18081;           // 0 picks a free port
    std::string fixtures_folder;     // empty: DefaultFixturesFolder()
    // Served under /download/ ahead of the fixtures' "downloads" folder
    // (the build's signed update package); empty: none.
    std::string downloads_folder = DefaultDownloadsFolder();
    std::string service_key;         // the deployment's keys
    std::string domain_key;
    Json::Value scenario;      // initial scenario switches, as for POST /__scenario
    bool log_requests = true;  // one line per request on standard output
};

class DevService {
public:
    explicit DevService(DevServiceConfig config);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Loads the fixtures, binds both servers and starts serving; false with
    // a reason when anything is missing or refused.
    bool Start(std::string& error);
    // Ends waiting answers, closes both servers and waits for their threads.
    void Stop();

    int port() const;
    int push_port() const;
    // http://<host>:<port>
    std::string base_url() const;
    // The address the client's deployment file names for the bootstrap.
    std::string bootstrap_address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devservice
