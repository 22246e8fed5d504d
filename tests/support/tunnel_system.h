// Pieces the tunnel system tests share: waiting for a condition, running a
// program, a node in a network namespace of its own with a certificate from
// the test's authority, and a watch over the command lines of the processes
// in the test's namespaces for secrets that must never show there.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/temp_folder.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/tun_device.h"
#include "support/netns.h"

namespace orvane::test {

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool RunOk(const std::vector<std::string>& argv, std::string* output = nullptr) {
    const auto status = platform::RunProgram(argv, output, 30000);
    return status && *status == 0;
}

// What the file holds ("" when it cannot be read). Not through a stream:
// reading the file of a process that ends meanwhile fails with ESRCH, which
// the standard streams turn into an exception that no flag stops.
inline std::string ReadWhole(const std::string& path) {
    std::string text;
    platform::ReadWholeFile(path, text);
    return text;
}

inline ino_t NetworkNamespaceOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// How a node's namespace hangs off the client's: the two ends of the veth
// pair with their addresses (prefix included), and the "game server" address
// the node carries on its lo. Each suite has names and addresses of its own,
// so that suites can run side by side.
struct NodeLinks {
    std::string client_link;
    std::string client_address;
    std::string node_link;
    std::string node_address;
    std::string game_server;
};

// The node's server certificate and the authority that issues it. Paths are
// inside the node's folder; alt_name, when set, becomes the certificate's
// subjectAltName (an IKEv2 client checks the gateway's address there).
struct NodeCertificate {
    std::string authority_name;
    std::string server_name;
    std::string key = "server.key";
    std::string certificate = "server.crt";
    std::string alt_name{};
};

// A node in a network namespace of its own, made inside the client's: the
// namespace with its veth pair, a private folder, and the one server program
// that runs there. The program is stopped and the namespace removed with it.
class NamespaceNode {
  public:
    explicit NamespaceNode(std::string name) : name_(std::move(name)) {}
    ~NamespaceNode() {
        using namespace std::chrono_literals;
        if (server_) {
            kill(*server_, SIGTERM);
            WaitUntil([&] { return !platform::DescribeProcess(*server_); }, 5s);
            kill(*server_, SIGKILL);
        }
        platform::RunProgram({kIp, "netns", "del", name_}, nullptr, 10000);
        // The kernel frees the namespace, and with it the veth pair, some
        // time after its name goes: a node made next with the same links
        // would find the old client end still there.
        if (!client_link_.empty()) {
            WaitUntil([&] { return !platform::InterfaceExists(client_link_); }, 30s);
        }
    }
    NamespaceNode(const NamespaceNode&) = delete;
    NamespaceNode& operator=(const NamespaceNode&) = delete;

    const std::string& name() const { return name_; }
    // The authority that issued the node's certificate, for the client to trust.
    std::string authority() const { return folder_.File("ca.crt"); }

  protected:
    bool MakeNamespace(const NodeLinks& links) {
        const std::string& ns = name_;
        client_link_ = links.client_link;
        return RunOk({kIp, "netns", "add", ns}) &&
               RunOk({kIp, "link", "add", links.client_link, "type", "veth", "peer", "name",
                      links.node_link, "netns", ns}) &&
               RunOk({kIp, "addr", "add", links.client_address, "dev", links.client_link}) &&
               RunOk({kIp, "link", "set", links.client_link, "up"}) &&
               RunOk({kIp, "-n", ns, "addr", "add", links.node_address, "dev", links.node_link}) &&
               RunOk({kIp, "-n", ns, "link", "set", links.node_link, "up"}) &&
               RunOk({kIp, "-n", ns, "link", "set", "lo", "up"}) &&
               RunOk({kIp, "-n", ns, "addr", "add", links.game_server + "/32", "dev", "lo"});
    }

    // A throwaway authority (ca.crt, ca.key) and the server's EC key and
    // certificate issued by it, made with openssl in the node's folder.
    bool MakeCertificate(const NodeCertificate& names) {
        const std::string d = folder_.path() + "/";
        std::string extensions =
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyAgreement\n"
            "extendedKeyUsage=serverAuth\n";
        if (!names.alt_name.empty()) extensions += "subjectAltName=" + names.alt_name + "\n";
        folder_.Write("server.ext", extensions);
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> ca = {"openssl", "req", "-x509"};
        ca.insert(ca.end(), ec.begin(), ec.end());
        ca.insert(ca.end(), {"-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj",
                             "/CN=" + names.authority_name});
        std::vector<std::string> request = {"openssl", "req"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(), {"-keyout", d + names.key, "-out", d + "server.csr", "-subj",
                                       "/CN=" + names.server_name});
        return RunOk(ca) && RunOk(request) &&
               RunOk({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt",
                      "-CAkey", d + "ca.key", "-CAcreateserial", "-out", d + names.certificate,
                      "-days", "2", "-extfile", d + "server.ext"});
    }

    // Starts the server program inside the namespace, its output going to
    // the named log in the node's folder.
    bool StartServer(const std::vector<std::string>& program, const std::string& log_name) {
        const int log = open(folder_.File(log_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (log < 0) return false;
        std::vector<std::string> argv = {kIp, "netns", "exec", name_};
        argv.insert(argv.end(), program.begin(), program.end());
        platform::StartOptions options;
        options.output_fd = log;
        server_ = platform::StartProgram(argv, options);
        close(log);
        return server_.has_value();
    }

    const TempFolder& folder() const { return folder_; }

  private:
    std::string name_;
    std::string client_link_;
    TempFolder folder_;
    std::optional<pid_t> server_;
};

// Looks through the command line of every process in the test's network
// namespaces (the client's and the node's; other tests run beside this one),
// again and again while the test runs, for secrets that must never appear.
class CommandLineWatch {
  public:
    CommandLineWatch(std::vector<std::string> secrets, const std::string& node_namespace)
        : secrets_(std::move(secrets)),
          namespaces_{NetworkNamespaceOf("/proc/self/ns/net"),
                      NetworkNamespaceOf("/run/netns/" + node_namespace)},
          thread_([this] { Run(); }) {}
    ~CommandLineWatch() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int rounds() const { return rounds_; }

  private:
    void Run() {
        while (!stop_) {
            Scan();
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Scan() {
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return;
        while (dirent* entry = readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const ino_t ns = NetworkNamespaceOf(std::string("/proc/") + entry->d_name + "/ns/net");
            if (ns == 0 || (ns != namespaces_[0] && ns != namespaces_[1])) continue;
            std::string line = ReadWhole(std::string("/proc/") + entry->d_name + "/cmdline");
            for (char& c : line) {
                if (c == '\0') c = ' ';
            }
            for (const std::string& secret : secrets_) {
                if (line.find(secret) == std::string::npos) continue;
                std::lock_guard lock(mutex_);
                seen_.push_back(line);
            }
        }
        closedir(proc);
    }

    std::vector<std::string> secrets_;
    ino_t namespaces_[2];
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

// The watch went round often enough to have seen the tunnel's programs, and
// none of them showed a secret.
inline void ExpectNoSecretSeen(CommandLineWatch& watch) {
    EXPECT_GT(watch.rounds(), 10);
    EXPECT_TRUE(watch.Seen().empty()) << watch.Seen().front();
}

// The processes in this network namespace whose program file passes the
// test (the nodes' programs run in namespaces of their own).
inline std::vector<pid_t> ProcessesInThisNamespace(
    const std::function<bool(const std::filesystem::path&)>& is) {
    const ino_t ours = NetworkNamespaceOf("/proc/self/ns/net");
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        if (NetworkNamespaceOf(entry.path().string() + "/ns/net") != ours) continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && is(exe)) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// How many there are.
inline int ProgramsInThisNamespace(const std::function<bool(const std::filesystem::path&)>& is) {
    return static_cast<int>(ProcessesInThisNamespace(is).size());
}

// Two echoes to the game server both come back.
inline void ExpectGameServerAnswers(const std::string& game_server) {
    std::string ping;
    EXPECT_TRUE(RunOk({"ping", "-c", "2", "-W", "3", game_server}, &ping)) << ping;
    EXPECT_NE(ping.find("2 received"), std::string::npos) << ping;
}

}  // namespace orvane::test
