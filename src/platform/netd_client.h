// The client's end of the privileged network helper. A process that is not
// root does its privileged network steps through one connection to the
// helper that lasts as long as the process: what the helper made for it is
// tied to that connection and undone when it closes.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/netd_protocol.h"

namespace orvane::platform {

// The helper's socket: $ORVANE_NETD_SOCKET when set, else the fixed path.
std::string NetdSocketPath();

class NetdClient {
  public:
    NetdClient() = default;
    ~NetdClient();
    NetdClient(const NetdClient&) = delete;
    NetdClient& operator=(const NetdClient&) = delete;

    // Connects and greets the helper. False with error()/error_code() when it
    // cannot be reached or refuses this process (EACCES, with its reason).
    bool Connect(const std::string& path = NetdSocketPath());
    bool connected() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    int error_code() const { return error_code_; }
    // The uid the helper saw in the greeting.
    uid_t seen_uid() const { return seen_uid_; }

    // One request, one answer. nullopt (with error()) when the connection
    // failed; else the answer, whatever its code.
    std::optional<Json::Value> Call(const std::string& op, const Json::Value& args = {});

    // 0 or the errno the helper answered with.
    int CreateTun(const std::string& name, const std::string& alias);
    int RemoveTun(const std::string& name);
    int SetAlias(const std::string& name, const std::string& alias);
    // Each route's own result, in order; sent in batches of kNetdMaxRoutes.
    // A batch that got no answer counts EIO for its routes.
    std::vector<int> AddRoutes(const std::vector<NetdRoute>& routes);
    std::vector<int> DeleteRoutes(const std::vector<NetdRoute>& routes);

    // Unsolicited messages of the helper (those with an "event" key) go to
    // the sink of their event name ("openvpn", "dial"), whether they come
    // while a call waits for its answer or through PumpEvents. A sink runs
    // with the connection locked: it must not call back into this client.
    void SetEventSink(const std::string& event, std::function<void(const Json::Value&)> sink);
    // Waits up to timeout_ms for one message and hands an event to the sink.
    // False when the connection is gone.
    bool PumpEvents(int timeout_ms);

  private:
    std::optional<Json::Value> Exchange(const std::string& op, const Json::Value& args);
    std::vector<int> RouteBatches(const std::string& op, const std::vector<NetdRoute>& routes);
    void Fail(int code, std::string text);

    std::recursive_mutex mutex_;
    int fd_ = -1;
    uint32_t next_id_ = 1;
    std::string error_;
    int error_code_ = 0;
    uid_t seen_uid_ = static_cast<uid_t>(-1);
    void Deliver(const Json::Value& event);

    std::map<std::string, std::function<void(const Json::Value&)>> sinks_;
};

// The process's connection to the helper, made on first use. Null with
// *error 0 when the process does the steps itself (it is root, or no helper
// socket exists); null with the errno in *error when the helper is there but
// cannot be used (EACCES when it refuses us; the reason goes to standard
// error once).
NetdClient* ProcessNetdClient(int* error = nullptr);

}  // namespace orvane::platform
