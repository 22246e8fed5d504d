// What the driver program's system tests share: a program folder with the
// driver program and the deployment it reads, the client's notice port, the
// game and an ordinary program asking the game server who they are, and
// the checks that a run left nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/temp_folder.h"
#include "core/ticket_cipher.h"
#include "platform/cgroup2.h"
#include "platform/driver_program.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/udp_socket.h"
#include "platform/wake_event.h"
#include "support/cgroup_view.h"
#include "support/driver_topology.h"
#include "support/test_deployment.h"
#include "support/tunnel_system.h"
#include "zarare/instance.h"
#include "zarare/nft_rules.h"

// A driver test's body: skipped without the Shadowsocks programs, run in a
// network namespace and control group view of its own.
#define ORVANE_DRIVER_TEST_BODY(...)                \
    ORVANE_SKIP_WITHOUT_SHADOWSOCKS();              \
    ORVANE_EXPECT_NAMESPACE_AND_CGROUP_VIEW_PASSED( \
        ::orvane::test::RunInNamespaceAndCgroupView(__VA_ARGS__))

namespace orvane::test {

using namespace std::chrono_literals;

// The password the node accepts: the member's.
inline constexpr const char* kNodePassword = "test1234";

// The product's folder as the tests lay it out: the driver program in
// "net", the deployment beside it, copies of the peer program under names
// of the test's choosing in "games".
class DriverFolder {
  public:
    DriverFolder() {
        std::filesystem::create_directories(folder_.File("net"));
        std::filesystem::create_directories(folder_.File("games"));
        std::filesystem::copy_file(ORVANE_ZARARE, driver());
        chmod(driver().c_str(), 0755);
        folder_.Write("deployment.json", TestDeploymentJson("http://127.0.0.1:9/"));
    }
    std::string path() const { return folder_.path(); }
    std::string net() const { return folder_.File("net"); }
    std::string driver() const { return folder_.File("net/ZARare"); }
    // A copy of the peer program named name.
    std::string Program(const std::string& name) const {
        const std::string path = folder_.File("games/" + name);
        if (!std::filesystem::exists(path)) {
            std::filesystem::copy_file(ORVANE_ZARARE_PEER, path);
            chmod(path.c_str(), 0755);
        }
        return path;
    }
    std::string File(const std::string& name) const { return folder_.File(name); }

  private:
    TempFolder folder_;
};

// The client's end of the notice port: every datagram, as received.
class NoticePort {
  public:
    NoticePort() {
        // Without a wake event the receiving thread could not be stopped.
        bound_ = stop_.valid() && socket_.Open() &&
                 socket_.Bind("127.0.0.1", platform::kDriverNoticePort);
        if (bound_) thread_ = std::thread([this] { Receive(); });
    }
    ~NoticePort() {
        stop_.Signal();
        if (thread_.joinable()) thread_.join();
    }
    bool bound() const { return bound_; }

    std::vector<Json::Value> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::string Texts() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& text : texts_) all += text + "\n";
        return all;
    }
    // The first message that passes, waiting for it.
    std::optional<Json::Value> WaitFor(const std::function<bool(const Json::Value&)>& is,
                                       std::chrono::milliseconds limit = 30s) {
        std::optional<Json::Value> found;
        WaitUntil(
            [&] {
                for (const Json::Value& message : Messages()) {
                    if (is(message)) {
                        found = message;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }
    std::optional<Json::Value> WaitForState(const std::string& state,
                                            std::chrono::milliseconds limit = 30s) {
        return WaitFor([&](const Json::Value& m) { return json::Text(m, "state") == state; },
                       limit);
    }
    // Index of the first message that passes, or -1.
    int IndexOf(const std::function<bool(const Json::Value&)>& is) {
        const auto messages = Messages();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (is(messages[i])) return static_cast<int>(i);
        }
        return -1;
    }
    // The sum of the flow figures told so far.
    uint64_t FlowTotal() {
        uint64_t total = 0;
        for (const Json::Value& message : Messages()) {
            for (const char* name :
                 {"TCPFlowUpload", "UDPFlowUpload", "TCPFlowDownload", "UDPFlowDownload"}) {
                total += std::strtoull(json::Text(message, name).value_or("0").c_str(), nullptr, 10);
            }
        }
        return total;
    }

  private:
    void Receive() {
        char buffer[2048];
        for (;;) {
            if (socket_.Wait(-1, &stop_) != platform::WaitOutcome::kReady) return;
            const auto got = socket_.ReceiveWaiting(buffer, sizeof(buffer));
            if (!got || got->size == 0) continue;
            const std::string text(buffer, got->size);
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
            if (auto parsed = json::Parse(text, nullptr, {.strict = true})) {
                messages_.push_back(*parsed);
            } else {
                messages_.push_back(Json::Value());
            }
        }
    }

    platform::UdpSocket socket_;
    platform::WakeEvent stop_;
    bool bound_ = false;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<Json::Value> messages_;
    std::thread thread_;
};

// A copy of the peer program asking the game server, every 100 ms with
// fresh sockets, who it sees.
class AskingProgram {
  public:
    // tag names the file of its answers (the program's name when empty).
    AskingProgram(const DriverFolder& folder, const std::string& name, const std::string& tag = "")
        : file_(folder.File((tag.empty() ? name : tag) + ".seen")) {
        pid_ = platform::StartProgram({folder.Program(name), "ask", kDriverGameServer,
                                       std::to_string(kGameTcpPort), std::to_string(kGameUdpPort),
                                       file_})
                   .value_or(0);
    }
    ~AskingProgram() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    pid_t pid() const { return pid_; }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string text = ReadWhole(file_);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos) break;
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // Waits until a fresh TCP and a fresh UDP answer (asked after this call)
    // both name source.
    bool WaitUntilSeenAs(const std::string& source, std::chrono::milliseconds limit = 15s) const {
        const std::size_t from = Lines().size();
        return WaitUntil(
            [&] {
                const auto lines = Lines();
                bool tcp = false;
                bool udp = false;
                for (std::size_t i = from; i < lines.size(); ++i) {
                    if (lines[i] == "tcp " + source) tcp = true;
                    if (lines[i] == "udp " + source) udp = true;
                }
                return tcp && udp;
            },
            limit);
    }
    // The answers asked after `from`, all of them.
    std::vector<std::string> LinesSince(std::size_t from) const {
        const auto lines = Lines();
        return from < lines.size() ? std::vector<std::string>(lines.begin() + from, lines.end())
                                   : std::vector<std::string>();
    }
    std::string Recent() const {
        const auto lines = Lines();
        std::string text;
        for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) {
            text += lines[i] + "\n";
        }
        return text;
    }

  private:
    std::string file_;
    pid_t pid_ = 0;
};

inline std::string Output(const std::vector<std::string>& argv) {
    std::string output;
    RunOk(argv, &output);
    return output;
}

inline int CountOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// The driver program's groups in this view of the hierarchy.
inline std::vector<std::string> DriverGroups() {
    std::vector<std::string> groups;
    const auto mount = platform::CurrentCgroup2Mount();
    if (!mount) return groups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mount->mount_point, error)) {
        const std::string name = entry.path().filename();
        if (entry.is_directory() && name.rfind("orvane-zarare-", 0) == 0) groups.push_back(name);
    }
    return groups;
}

inline int RelayPrograms() {
    return ProgramsInThisNamespace(
        [](const std::filesystem::path& exe) { return exe.filename() == "ss-redir"; });
}

inline int DriverPrograms() {
    return ProgramsInThisNamespace(
        [](const std::filesystem::path& exe) { return exe.filename() == "ZARare"; });
}

// The group of a process as /proc names it.
inline std::string GroupOf(pid_t pid) {
    return platform::Cgroup2GroupOf(ReadWhole("/proc/" + std::to_string(pid) + "/cgroup"))
        .value_or("");
}

inline std::string RunFiles() {
    const zarare::Instance instance;
    std::string found;
    for (const std::string& path :
         {instance.lock_path(), instance.state_path(), instance.private_folder()}) {
        if (std::filesystem::exists(path)) found += path + " ";
    }
    return found;
}

// How `ip rule` and `ip route` show the driver program's mark and table.
inline std::string RuleMarkText() {
    char text[32];
    std::snprintf(text, sizeof(text), "fwmark 0x%x", zarare::kPacketMark);
    return text;
}
inline std::string RouteTableText() { return "table " + std::to_string(zarare::kRouteTable); }

// Waits until the driver program and everything it made are gone: its
// table, the policy rule and route, its groups, the relay, its run files.
inline void ExpectNothingLeft(std::chrono::milliseconds limit = 30s) {
    const bool gone = WaitUntil(
        [] {
            return DriverPrograms() == 0 && RelayPrograms() == 0 && DriverGroups().empty() &&
                   Output({kIp, "rule"}).find(RuleMarkText()) == std::string::npos &&
                   Output({"nft", "list", "ruleset"}).find(zarare::kTableName) == std::string::npos &&
                   Output({kIp, "route", "show", "table", "all"}).find(RouteTableText()) ==
                       std::string::npos &&
                   RunFiles().empty();
        },
        limit);
    EXPECT_TRUE(gone) << "driver programs " << DriverPrograms() << ", relays " << RelayPrograms()
                      << ", groups " << DriverGroups().size() << "\n--- ip rule ---\n"
                      << Output({kIp, "rule"}) << "--- nft ---\n"
                      << Output({"nft", "list", "ruleset"}) << "--- run files ---\n"
                      << RunFiles();
}

// The fields the client writes for these candidates ("address:port") and
// process names, enciphered with the test deployment's driver key.
inline platform::DriverFields ClientFields(const std::string& node,
                                           const std::vector<std::string>& region,
                                           const std::vector<std::string>& names) {
    const TicketCipher cipher(kTestDriverKey);
    platform::DriverFields fields;
    const std::size_t colon = node.rfind(':');
    fields.node = node.substr(0, colon);
    fields.port = std::atoi(node.c_str() + colon + 1);
    fields.name = "ov_13800000001";
    fields.password = kNodePassword;
    fields.udp_cap = "600";
    fields.tcp_cap = "300";
    fields.user_cap = "3";
    fields.time_cap = "7200";
    for (const std::string& candidate : region) fields.regions[0].push_back(cipher.Encipher(candidate));
    for (const std::string& name : names) fields.apps.push_back(cipher.Encipher(name));
    return fields;
}

}  // namespace orvane::test
