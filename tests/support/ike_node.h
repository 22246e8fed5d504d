// An IKEv2 node for the system and journey tests: a network namespace of its own joined
// to the caller's by a veth pair, a strongSwan responder with a certificate
// from a throwaway authority, an EAP-MSCHAPv2 secret for the tunnel account,
// and the "game server" on its lo, reachable from the client only through
// the tunnel.
//
// Its echo replies can come late: this kernel has no netem, so the node turns
// the kernel's replies off and a responder in its namespace answers each echo
// request after the delay (see delayed_echo_peer.h). A node a few
// milliseconds away shows a latency above 0, as a real one does.
//
// Made inside the caller's own network namespace (RunInNamespace), before the
// caller starts threads of its own: the echo responder is forked.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/delayed_echo_peer.h"
#include "support/tunnel_system.h"

namespace orvane::test {

inline constexpr const char* kIkeCharon = "/usr/lib/ipsec/charon";
inline constexpr const char* kIkeSwanctl = "/usr/sbin/swanctl";

struct IkeNodeOptions {
    std::string name;                         // namespace name, unique on the machine
    NodeLinks links;                          // addresses with their prefix
    std::string node_ip;                      // the node's address, without prefix
    std::string user;                         // tunnel account the node accepts
    std::string password;                     // its secret
    bool answering = true;                    // false: the node is there, nothing answers IKE
    std::chrono::milliseconds echo_delay{0};  // 0: the kernel answers echoes
};

class IkeNode : public NamespaceNode {
  public:
    explicit IkeNode(IkeNodeOptions options)
        : NamespaceNode(options.name), options_(std::move(options)) {
        ok_ = MakeNamespace(options_.links) && MakeCertificates() &&
              (options_.echo_delay.count() == 0 || StartEchoResponder()) &&
              (!options_.answering || (MakeSettings() && StartResponder()));
    }
    ~IkeNode() {
        if (echo_control_ >= 0) close(echo_control_);  // the responder ends on this
        if (echo_pid_ > 0) {
            int status = 0;
            while (waitpid(echo_pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::string Log() const { return folder().Read("charon.log"); }

  private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    bool MakeCertificates() {
        // The folders swanctl looks through, so it has nothing to complain of.
        for (const char* sub : {"x509", "private", "x509ca", "x509ocsp", "x509aa", "x509ac",
                                "x509crl", "pubkey", "rsa", "ecdsa", "bliss", "pkcs8", "pkcs12"}) {
            std::filesystem::create_directories(folder().File(sub));
        }
        return MakeCertificate({.authority_name = "orvane test gateway authority",
                                .server_name = options_.node_ip,
                                .key = "private/server.key",
                                .certificate = "x509/server.crt",
                                .alt_name = "IP:" + options_.node_ip}) ||
               Fail("openssl could not make the node's certificates");
    }

    bool MakeSettings() {
        const std::string d = folder().path() + "/";
        folder().Write("strongswan.conf",
                       "charon {\n"
                       "    load_modular = no\n"
                       "    load = random nonce openssl pem pkcs1 pkcs8 x509 constraints kdf "
                       "pubkey kernel-libipsec kernel-netlink socket-default vici eap-identity "
                       "eap-mschapv2 attr\n"
                       "    filelog {\n"
                       "        stderr {\n"
                       "            default = 1\n"
                       "        }\n"
                       "    }\n"
                       "    plugins {\n"
                       "        vici {\n"
                       "            socket = unix://" +
                           d +
                           "node.vici\n"
                           "        }\n"
                           "    }\n"
                           "}\n"
                           "swanctl {\n"
                           "    socket = unix://" +
                           d + "node.vici\n}\n");
        folder().Write("swanctl.conf",
                       "connections {\n"
                       "    gateway {\n"
                       "        version = 2\n"
                       "        pools = clients\n"
                       "        encap = yes\n"
                       "        send_certreq = no\n"
                       "        local {\n"
                       "            auth = pubkey\n"
                       "            certs = server.crt\n"
                       "            id = " +
                           options_.node_ip +
                           "\n"
                           "        }\n"
                           "        remote {\n"
                           "            auth = eap-mschapv2\n"
                           "            eap_id = %any\n"
                           "        }\n"
                           "        children {\n"
                           "            gateway {\n"
                           "                local_ts = 0.0.0.0/0\n"
                           "            }\n"
                           "        }\n"
                           "    }\n"
                           "}\n"
                           "pools {\n"
                           "    clients {\n"
                           "        addrs = 10.9.0.0/24\n"
                           "    }\n"
                           "}\n"
                           "secrets {\n"
                           "    eap-account {\n"
                           "        id = " +
                           options_.user +
                           "\n"
                           "        secret = \"" +
                           options_.password +
                           "\"\n"
                           "    }\n"
                           "}\n");
        return chmod(folder().File("swanctl.conf").c_str(), 0600) == 0 ||
               Fail("cannot protect the node's secrets");
    }

    bool StartResponder() {
        using namespace std::chrono_literals;
        const std::string d = folder().path() + "/";
        // ip netns exec gives the node a mount namespace of its own; a tmpfs
        // on its /run keeps this charon's PID file away from the client's.
        if (!StartServer({"/bin/sh", "-c",
                          "mount -t tmpfs orvike /run && exec env STRONGSWAN_CONF=" + d +
                              "strongswan.conf " + kIkeCharon},
                         "charon.log") ||
            !WaitUntil([&] { return std::filesystem::exists(d + "node.vici"); }, 20s)) {
            return Fail("the node's charon did not come up: " + Log());
        }
        std::string output;
        if (!RunOk({"/usr/bin/env", "STRONGSWAN_CONF=" + d + "strongswan.conf",
                    "SWANCTL_DIR=" + folder().path(), kIkeSwanctl, "--load-all", "--file",
                    d + "swanctl.conf"},
                   &output)) {
            return Fail("swanctl did not load the node's settings: " + output);
        }
        return true;
    }

    // A process in the node's namespace that answers echo requests late,
    // with the kernel's own replies turned off there.
    bool StartEchoResponder() {
        const std::string path = "/run/netns/" + name();
        int report[2];
        int control[2];
        if (pipe2(report, O_CLOEXEC) != 0) return Fail("pipe");
        if (pipe2(control, O_CLOEXEC) != 0) {
            close(report[0]);
            close(report[1]);
            return Fail("pipe");
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {report[0], report[1], control[0], control[1]}) close(fd);
            return Fail("fork");
        }
        if (pid == 0) {
            close(report[0]);
            close(control[1]);
            auto fail = [&](const char* why) {
                echo_peer_detail::WriteAll(report[1], std::string("error: ") + why + "\n");
                _exit(1);
            };
            const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) fail("cannot enter the node's namespace");
            close(ns);
            // The network settings under /proc/sys are those of the opener's
            // namespace: this now is the node's.
            const int ignore =
                open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
            if (ignore < 0 || write(ignore, "1\n", 2) != 2) fail("cannot turn off echo replies");
            close(ignore);
            const int sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (sock < 0) fail("raw socket");
            const uint32_t only_requests = ~(1u << echo_peer_detail::kEchoRequest);
            if (setsockopt(sock, SOL_RAW, echo_peer_detail::kIcmpFilter, &only_requests,
                           sizeof(only_requests)) != 0) {
                fail("ICMP filter");
            }
            echo_peer_detail::WriteAll(report[1], "ready\n");
            close(report[1]);
            DelayedEchoOptions echo;
            echo.delay = options_.echo_delay;
            echo_peer_detail::ServeDelayedEchoes(sock, control[0], echo);
            _exit(0);
        }
        close(report[1]);
        close(control[0]);
        echo_pid_ = pid;
        echo_control_ = control[1];
        const std::string line = echo_peer_detail::ReadLine(report[0], 30000);
        close(report[0]);
        return line == "ready" || Fail("echo responder: " + (line.empty() ? "no answer" : line));
    }

    IkeNodeOptions options_;
    bool ok_ = false;
    std::string error_;
    pid_t echo_pid_ = -1;
    int echo_control_ = -1;
};

}  // namespace orvane::test
