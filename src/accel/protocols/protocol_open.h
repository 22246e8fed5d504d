// The OpenVPN tunnel (mode 4). The client does not speak OpenVPN itself: it
// makes the virtual adapter (a persistent tun device whose alias is the
// adapter name the route manager looks for), starts the system's OpenVPN
// client on it, reads the program's output until OpenVPN reports the tunnel
// up, and then sends the game's routes through the adapter.
//
// The account reaches OpenVPN through a private file (mode 0600) that is
// removed as soon as the tunnel is up or has failed; it never appears on a
// command line, which every local user can read. Only the OpenVPN process
// this product started is ever ended: its id is recorded in the runtime
// folder, so that the clean-up of the next start still ends one left behind
// by a crashed run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accel/iprotocol.h"
#include "accel/latency_ticker.h"
#include "accel/traffic_ticker.h"

namespace orvane::platform {
class ProgramOutput;
}

namespace orvane {

class NodeStore;

// The virtual adapter: made before every connection, removed after every
// disconnection and abort.
class VirtualAdapter {
public:
    virtual ~VirtualAdapter() = default;
    // False (with the errno in *error) when it cannot be made.
    virtual bool Install(int* error) = 0;
    virtual void Remove() = 0;
};

// The persistent tun device "tap0901" with the alias "TAP-Windows Adapter V9".
class TunAdapter : public VirtualAdapter {
public:
    bool Install(int* error) override;
    void Remove() override;
};

class ProtocolOpen : public IProtocol {
public:
    static constexpr const char* kAdapterName = "TAP-Windows Adapter V9";
    static constexpr const char* kDeviceName = "tap0901";
    static constexpr const char* kRemotePort = "1194";
    static constexpr const char* kCompletionLine = "Initialization Sequence Completed";
    static constexpr std::chrono::milliseconds kUpLimit{18000};

    struct Options {
        // Holds "bin/cert0901.crt" (the nodes' authority) and the route cache.
        std::string program_folder;
        // The OpenVPN client program.
        std::string openvpn_program = "openvpn";
        // Where the credentials file and the process record live; empty: the
        // runtime folder of the product.
        std::string runtime_folder;
        // How long OpenVPN may take to report the tunnel up.
        std::chrono::milliseconds up_limit = kUpLimit;
        // The adapter; null: the persistent tun device.
        std::shared_ptr<VirtualAdapter> adapter;
        // Sends the game's routes through the adapter once the tunnel is up;
        // empty: the route manager for the current game and area.
        std::function<bool(const std::string& node)> setup_routes;
        // Echo times and traffic of the ticks; null/empty: ICMP and the
        // interface table.
        EchoMeterFactory echo_meter;
        TrafficTicker::CounterReader counters;
        // The adapter lookup; empty: the route manager's, by adapter name.
        std::function<int()> tunnel_if_index;
    };

    ProtocolOpen(NodeStore& nodes, Options options);
    ~ProtocolOpen() override;

    void SetNotifier(Notifier notifier) override;
    void Connect(const std::u16string& ip, int port, const std::u16string& user,
                 const std::u16string& password) override;
    bool Disconnect() override;
    bool IsConnected() override { return true; }
    void Abort() override;
    int GetTunnelIfIndex() override;
    void TickLatency() override;
    void TickTraffic() override;

    // 0: TCP (what the client uses), 1: UDP; other values fail the command.
    void set_transport(int transport) { transport_ = transport; }

    // The OpenVPN argument vector for the node (without credentials: they are
    // in the file named last). False for an unknown transport.
    bool MakeCommand(const std::string& node, const std::string& credentials_file,
                     std::vector<std::string>& argv) const;
    // Where the started OpenVPN is recorded.
    std::string ProcessRecordPath() const;

private:
    struct Attempt;
    void RunConnect(std::shared_ptr<Attempt> attempt);
    // After the tunnel came up: reads the program's output until it ends
    // (a dropped tunnel) or the attempt is silenced.
    void WatchConnected(const std::shared_ptr<Attempt>& attempt, platform::ProgramOutput& output);
    void WaitForTunnel(const std::shared_ptr<Attempt>& attempt, platform::ProgramOutput& output);
    // Ends what the attempt started and reports the failure.
    void Fail(const std::shared_ptr<Attempt>& attempt, int result, const char* message);
    // Ends the OpenVPN this product started, if it still runs.
    void EndOpenVpn();
    // Stops the running attempt: it reports nothing from now on.
    void Silence();
    std::string RuntimeFolder() const;

    NodeStore& nodes_;
    Options options_;
    std::shared_ptr<VirtualAdapter> adapter_;
    int transport_ = 0;

    std::mutex mutex_;  // guards what follows
    Notifier notifier_;
    std::shared_ptr<Attempt> attempt_;
    std::thread thread_;
    std::string node_;

    // Watch thread only.
    LatencyTicker latency_;
    TrafficTicker traffic_;
};

}  // namespace orvane
