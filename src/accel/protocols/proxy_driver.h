// Driver mode: no tunnel adapter and no routes. The driver program in the
// "net" subfolder redirects the game's own traffic to the operator's nodes;
// we start it with the nodes, the account, the line limits and the game's
// process names, and listen on the loopback port it reports to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accel/iprotocol.h"
#include "accel/latency_ticker.h"
#include "accel/node_store.h"
#include "platform/driver_program.h"
#include "platform/socket_owner.h"

namespace Json {
class Value;
}

namespace orvane {

class ProxyDriver : public IProtocol {
  public:
    static constexpr int kType = 5;
    // Where the driver program reports to.
    static constexpr const char* kNoticeAddress = "127.0.0.1";
    static constexpr uint16_t kNoticePort = 10002;
    static constexpr int kReceiveTimeoutMs = 1000;
    // The longest message the driver program sends; anything longer is not
    // one of its messages.
    static constexpr std::size_t kMessageLimit = 512;
    // The game addresses a run keeps (each message holds at most one
    // message's worth); what comes after is dropped.
    static constexpr std::size_t kCollectedLimit = 4096;
    // The driver program's name as the product knows it (the program that
    // plays that role here is platform::kDriverProgramFile).
    static constexpr const char* kDriverProgramName = "ZARare.exe";

    static constexpr const char* kNoNodeText = "获取加速节点信息失败!";
    static constexpr const char* kSocketFailedText = "Failed to create driver service socket  ！";
    static constexpr const char* kBindFailedFormat = "驱动服务端套接字绑定失败: %d ...";
    static constexpr const char* kReceiveEndedText = "Socket receive error or socket close.";
    static constexpr const char* kNoProcessNamesText = ":进程信息为空，联系客服配置相关信息！";
    static constexpr const char* kCommandFailedText = "Driver startup command creation failed！";
    static constexpr const char* kStartFailedText = "Driver startup failed！";

    // echo_meter: how the node's echo time is measured; empty: ICMP.
    ProxyDriver(NodeStore& nodes, std::string program_folder, EchoMeterFactory echo_meter = {});
    // Ends a listening thread that still runs (without reporting) and waits
    // for it.
    ~ProxyDriver() override;

    void SetNotifier(Notifier notifier) override;
    // Acceleration worker. Checks the node and starts the listening thread.
    void Connect(const std::u16string& ip, int port, const std::u16string& user,
                 const std::u16string& password) override;
    // Any thread: closes the listening socket; the listening thread then
    // reports result 6 and stops the driver program.
    bool Disconnect() override;
    bool IsConnected() override;
    // Disconnect, then stop the driver program.
    void Abort() override;
    int GetTunnelIfIndex() override { return -1; }
    // Watch thread: the echo time of the node the driver program carries the
    // game's traffic through (the one its "runOK" or a later "runnode"
    // named; the smart line's node until then), as the tunnels measure
    // theirs.
    void TickLatency() override;
    // Traffic comes from the driver program's own messages.
    void TickTraffic() override {}
    // The server-address texts the driver program listed this run, as a
    // JSON array text; empty when there are none.
    std::string CollectedGameAddresses() override;

    // The driver program's arguments (after its path) for the node, the
    // account and the current line limits, candidates and game. False when
    // they cannot be built (no driver key).
    struct DriverCommand {
        platform::DriverFields fields;
        std::vector<std::string> arguments;
        // The same as one parameter line (the password is not on it).
        std::string display_line;
    };
    bool BuildDriverCommand(const std::vector<std::string>& process_names,
                            DriverCommand& out) const;

    // The game's process names: the current game's product name split at
    // "|", empty pieces dropped.
    static std::vector<std::string> ProcessNames(const std::string& product_name);
    // The option a candidate's area goes under ("-CH", "-HK", ...).
    static const char* RegionOption(const std::string& area);

    // Ends the driver program of our own folder, then asks a fresh one to
    // undo its redirection ("stop"), without waiting for it.
    void StopDriverProgram();

    std::string DriverFolder() const;
    std::string DriverProgramPath() const;

  private:
    struct Run;

    void Listen(const std::shared_ptr<Run>& run);
    // The driver program's pid, or 0 when it was not started.
    pid_t StartDriverProgram();
    // Whether a datagram came from the driver program's socket.
    static bool FromDriver(uint32_t from_be, uint16_t port, pid_t driver,
                           std::optional<platform::UdpSocketEntry>& known);
    // False when the listening loop must end.
    bool HandleMessage(Run& run, const std::string& text);
    // The node the driver program names in a message, when it names one.
    void TakeEchoNode(const Json::Value& message);
    void EndRun(bool report);

    NodeStore& nodes_;
    const std::string program_folder_;
    Notifier notifier_;

    // The values of the last Connect; read by the listening and watch threads.
    mutable std::mutex values_mutex_;
    std::string ip_;
    std::string user_;
    std::string password_;
    int port_ = 0;
    // The node whose echo time is shown.
    std::string echo_node_;

    // Set by "runOK", cleared when the driver program gives up or the run ends.
    std::atomic<bool> connected_{false};

    // The current run and its listening thread (Connect and the destructor
    // only touch the thread).
    std::mutex run_mutex_;
    std::shared_ptr<Run> run_;
    std::thread listener_;

    // Watch thread only.
    LatencyTicker latency_;
    std::string ticking_node_;

    mutable std::mutex collected_mutex_;
    std::vector<std::string> collected_;
};

}  // namespace orvane
