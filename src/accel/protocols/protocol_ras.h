// The remote-access tunnels (IKEv2, PPTP, and the never selectable L2TP).
// The client writes the phonebook entry "pellix_jsq" from the template of its
// mode beside the program ("proxy.dll"), has the remote-access dialer dial it
// to the node with the tunnel account, waits for the outcome, sends the
// game's routes through the new connection and then watches the connection
// until it drops.
//
// Only one dial runs at a time, so the notifier, the two events the dial
// thread waits on, the connected flag and the last dial error are shared by
// every remote-access object of the process. A dial thread holds everything
// it needs itself: it may outlive the object that started it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accel/iprotocol.h"
#include "accel/latency_ticker.h"
#include "accel/traffic_ticker.h"

namespace orvane {

class NodeStore;

// An event that lets one waiter through per signal and then closes again.
class AutoResetEvent {
  public:
    void Set();
    void Reset();
    // True when signalled (the event is closed again); false on time-out.
    bool Wait(std::chrono::milliseconds timeout);
    void Wait();

  private:
    std::mutex mutex_;
    std::condition_variable signalled_changed_;
    bool signalled_ = false;
};

class ProtocolRas : public IProtocol {
  public:
    // How long a dial may take before it counts as unanswered.
    static constexpr std::chrono::milliseconds kDialWait{30000};
    // The phonebook file, in the program folder.
    static constexpr const char* kPhonebookFile = "proxy.dll";
    static constexpr const char* kPhonebookResourceType = "PBK";
    // Dial error texts are kept to this many bytes.
    static constexpr std::size_t kErrorTextBytes = 256;

    static constexpr const char* kNoNodeText = "获取加速节点信息出错 !";
    static constexpr const char* kPhonebookErrorText = "Create PBK error";
    static constexpr const char* kTimeoutText = "链接超时！";
    static constexpr const char* kRouteErrorText = "获取路由表信息失败！";

    struct Options {
        // Dial thread, once the connection is up: sends the game's routes
        // through the tunnel for the node; empty: the route manager for the
        // current game and area, through the adapter "pellix_jsq".
        std::function<bool(const std::string& node)> setup_routes;
        // Any thread: the tunnel's interface index, -1 without one; empty:
        // the adapter lookup by "pellix_jsq".
        std::function<int()> tunnel_if_index;
        // Echo meter of the latency ticks; empty: ICMP. Called on the first
        // tick's thread.
        EchoMeterFactory echo_meter;
        // Watch thread: byte counters of the traffic ticks; empty: the
        // interface table.
        TrafficTicker::CounterReader counters;
    };

    // type: the mode (1 IKEv2, 2 PPTP, 3 L2TP). The phonebook templates are
    // the "PBK" resources of the program folder.
    ProtocolRas(int type, std::string program_folder, NodeStore& nodes, Options options = {});
    ~ProtocolRas() override;

    // The resource id of a mode's phonebook template; 0 for other modes.
    static int PhonebookResourceId(int type);
    // The dial callback's log text for a connection state.
    static std::string StateText(uint32_t state);

    // Tests: how long the dial thread waits for the dial's outcome.
    static void SetDialWait(std::chrono::milliseconds wait);
    static std::chrono::milliseconds DialWait();
    // Dial threads still running (tests wait for none).
    static int DialThreadsRunning();

    // Any thread: the notifier is shared by every remote-access object.
    void SetNotifier(Notifier notifier) override;
    // Acceleration worker thread: picks the node and starts the dial thread.
    void Connect(const std::u16string& ip, int port, const std::u16string& user,
                 const std::u16string& password) override;
    // User-interface thread: hangs up the dial's connection.
    bool Disconnect() override;
    bool IsConnected() override;
    // Any thread: wakes a waiting dial thread and hangs up every connection
    // of the product's dial entry.
    void Abort() override;
    int GetTunnelIfIndex() override;
    // Watch thread.
    void TickLatency() override;
    void TickTraffic() override;

    const std::string& program_folder() const { return program_folder_; }

  private:
    std::shared_ptr<std::atomic<uint64_t>> LatestConnection();

    std::string program_folder_;
    NodeStore& nodes_;
    Options options_;

    // The connection of the latest dial; its dial thread fills it in.
    std::shared_ptr<std::atomic<uint64_t>> connection_;
    std::mutex connection_mutex_;

    std::mutex tick_mutex_;  // the tickers run on the watch thread
    std::string node_;
    LatencyTicker latency_;
    TrafficTicker traffic_;
};

// IKEv2 (mode 1): trusts the gateways' authority before every dial.
class ProxyIKE : public ProtocolRas {
  public:
    ProxyIKE(std::string program_folder, NodeStore& nodes, Options options = {});
    void Connect(const std::u16string& ip, int port, const std::u16string& user,
                 const std::u16string& password) override;
};

// PPTP (mode 2).
class ProxyPPTP : public ProtocolRas {
  public:
    ProxyPPTP(std::string program_folder, NodeStore& nodes, Options options = {});
};

}  // namespace orvane
