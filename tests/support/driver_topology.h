// The network of the driver-mode system tests and benches, made inside the
// caller's network namespace (the client's):
//
//   [client namespace]  the engine or the test, the driver program, the game
//       orvzc0 10.208.0.1/24 ---- veth ---- orvzn0 10.208.0.2/24 [node "orvzn<id>"]
//       orvzc1 10.209.0.1/24 ---- veth ---- orvzg1 10.209.0.2/24 [game "orvzg<id>"]
//   [node] orvzn1 10.210.0.1/24 ---------- veth ---- orvzg0 10.210.0.2/24 [game]
//
//   node:  ss-server (Debian's) on 10.208.0.2:8388, chacha20-ietf-poly1305
//          with the account's password (a second one on 10.208.0.3 when
//          asked for); 10.208.0.7 answers with garbage on 8388 (TCP and
//          UDP); 10.208.0.9 is nobody
//   game:  the game server 10.99.1.5 on lo, TCP 7000 and UDP 7001, telling
//          the source address it saw
//
// The game server reaches the client directly through orvzc1 and sees it as
// 10.209.0.1; through the node it sees 10.210.0.1.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "support/driver_peer.h"
#include "support/netns.h"
#include "support/tunnel_system.h"

namespace orvane::test {

inline constexpr const char* kDriverNode = "10.208.0.2";
inline constexpr const char* kSecondNode = "10.208.0.3";
inline constexpr const char* kBabblingNode = "10.208.0.7";
inline constexpr const char* kSilentNode = "10.208.0.9";
inline constexpr int kDriverNodePort = 8388;
inline constexpr const char* kDriverGameServer = "10.99.1.5";
inline constexpr uint16_t kGameTcpPort = 7000;
inline constexpr uint16_t kGameUdpPort = 7001;
// What the game server sees of the client directly and through the node.
inline constexpr const char* kDirectSource = "10.209.0.1";
inline constexpr const char* kThroughNodeSource = "10.210.0.1";

inline bool ShadowsocksInstalled() {
    return platform::ResolveCommandLine("ss-server").has_value() &&
           platform::ResolveCommandLine("ss-redir").has_value() &&
           platform::ResolveCommandLine("nft").has_value();
}

#define ORVANE_SKIP_WITHOUT_SHADOWSOCKS()                                          \
    if (!::orvane::test::ShadowsocksInstalled())                                   \
    GTEST_SKIP() << "needs ss-server, ss-redir and nft (Debian packages "          \
                    "shadowsocks-libev and nftables)"

class DriverTopology {
  public:
    // peer: a program that serves as zarare_peer does ("serve", and
    // "babble" unless without_babbler); password: what the node accepts.
    DriverTopology(const std::string& peer, const std::string& password,
                   bool without_babbler = false)
        : id_(std::to_string(getpid())), node_("orvzn" + id_), game_("orvzg" + id_) {
        ok_ = MakeNetworks() && StartNode(kDriverNode, password, "node.log") &&
              Start(game_, {peer, "serve", kDriverGameServer, std::to_string(kGameTcpPort),
                            std::to_string(kGameUdpPort)},
                    "game.log") &&
              (without_babbler ||
               Start(node_, {peer, "babble", kBabblingNode, std::to_string(kDriverNodePort)},
                     "babble.log")) &&
              WaitUntilServing();
    }
    ~DriverTopology() {
        for (const platform::ProcessRecord& program : programs_) {
            platform::TerminateProcess(
                program.pid,
                [&] {
                    const auto now = platform::DescribeProcess(program.pid);
                    return now && now->start_time == program.start_time;
                },
                5000);
        }
        for (const std::string& ns : {node_, game_}) {
            platform::RunProgram({kIp, "netns", "del", ns}, nullptr, 10000);
        }
    }
    DriverTopology(const DriverTopology&) = delete;
    DriverTopology& operator=(const DriverTopology&) = delete;

    bool ok() const { return ok_; }
    const std::string& node_namespace() const { return node_; }

    // A second node in the node's namespace, on kSecondNode.
    bool StartSecondNode(const std::string& password) {
        return StartNode(kSecondNode, password, "second.log") &&
               WaitUntil([&] { return Log("second.log").find("listening at") != std::string::npos; },
                         std::chrono::seconds(10));
    }
    // Ends the first node's server: the node stops serving.
    void StopFirstNode() {
        if (programs_.empty()) return;
        kill(programs_.front().pid, SIGKILL);
    }
    std::string Log(const std::string& name = "node.log") const { return folder_.Read(name); }
    std::string Logs() const {
        return "--- node ---\n" + Log("node.log") + "--- game server ---\n" + Log("game.log");
    }

  private:
    // ip in a namespace ("" for the caller's).
    static bool IpIn(const std::string& ns, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {kIp};
        if (!ns.empty()) argv.insert(argv.end(), {"-n", ns});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunOk(argv);
    }
    // A veth pair from a (in a_ns) to b (in b_ns), both up with addresses.
    static bool Link(const std::string& a_ns, const std::string& a, const std::string& a_ip,
                     const std::string& b_ns, const std::string& b, const std::string& b_ip) {
        return IpIn(a_ns, {"link", "add", a, "type", "veth", "peer", "name", b, "netns", b_ns}) &&
               IpIn(a_ns, {"addr", "add", a_ip, "dev", a}) && IpIn(a_ns, {"link", "set", a, "up"}) &&
               IpIn(b_ns, {"addr", "add", b_ip, "dev", b}) && IpIn(b_ns, {"link", "set", b, "up"});
    }

    bool MakeNetworks() {
        const auto link = Link;
        return RunOk({kIp, "netns", "add", node_}) && RunOk({kIp, "netns", "add", game_}) &&
               RunOk({kIp, "-n", node_, "link", "set", "lo", "up"}) &&
               RunOk({kIp, "-n", game_, "link", "set", "lo", "up"}) &&
               link("", "orvzc0", "10.208.0.1/24", node_, "orvzn0", "10.208.0.2/24") &&
               RunOk({kIp, "-n", node_, "addr", "add", std::string(kBabblingNode) + "/24", "dev",
                      "orvzn0"}) &&
               RunOk({kIp, "-n", node_, "addr", "add", std::string(kSecondNode) + "/24", "dev",
                      "orvzn0"}) &&
               link("", "orvzc1", "10.209.0.1/24", game_, "orvzg1", "10.209.0.2/24") &&
               link(node_, "orvzn1", "10.210.0.1/24", game_, "orvzg0", "10.210.0.2/24") &&
               RunOk({kIp, "-n", game_, "addr", "add", std::string(kDriverGameServer) + "/32",
                      "dev", "lo"}) &&
               RunOk({kIp, "route", "add", std::string(kDriverGameServer) + "/32", "via",
                      "10.209.0.2"}) &&
               RunOk({kIp, "-n", node_, "route", "add", std::string(kDriverGameServer) + "/32",
                      "via", "10.210.0.2"});
    }

    bool StartNode(const std::string& address, const std::string& password,
                   const std::string& log_name) {
        // The node's password in a private file, as a node keeps it.
        const std::string config = R"({"server": ")" + address + R"(", "server_port": )" +
                                   std::to_string(kDriverNodePort) + R"(, "password": ")" +
                                   password +
                                   R"(", "method": "chacha20-ietf-poly1305", "mode": "tcp_and_udp"})";
        const std::string file = log_name + ".json";
        folder_.Write(file, config);
        chmod(folder_.File(file).c_str(), 0600);
        const auto server = platform::ResolveCommandLine("ss-server");
        return server && Start(node_, {server->program, "-c", folder_.File(file), "-u"}, log_name);
    }

    bool Start(const std::string& ns, const std::vector<std::string>& program,
               const std::string& log_name) {
        const int log =
            open(folder_.File(log_name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) return false;
        std::vector<std::string> argv = {kIp, "netns", "exec", ns};
        argv.insert(argv.end(), program.begin(), program.end());
        platform::StartOptions options;
        options.output_fd = log;
        const auto pid = platform::StartProgram(argv, options);
        close(log);
        if (!pid) return false;
        platform::ProcessRecord record;
        record.pid = *pid;
        if (const auto described = platform::DescribeProcess(*pid)) record = *described;
        programs_.push_back(record);
        return true;
    }

    bool WaitUntilServing() {
        using namespace std::chrono_literals;
        return WaitUntil(
            [&] {
                return Log("node.log").find("listening at") != std::string::npos &&
                       AskTcp(kDriverGameServer, kGameTcpPort).has_value();
            },
            10s);
    }

    std::string id_;
    std::string node_;
    std::string game_;
    TempFolder folder_;
    std::vector<platform::ProcessRecord> programs_;
    bool ok_ = false;
};

}  // namespace orvane::test
