// An OpenVPN node for the system tests: a network namespace of its own joined
// to the caller's by a veth pair (client 10.201.0.1, node 10.201.0.2), a
// server certificate from a throwaway authority, a check that accepts one
// account, and the "game server" on its lo, reachable from the client only
// through the tunnel (pool 10.8.0.0/24).
//
// Made inside the caller's own network namespace (RunInNamespace).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/tunnel_system.h"

namespace orvane::test {

inline constexpr const char* kOpenVpnNodeIp = "10.201.0.2";

class OpenVpnNode : public NamespaceNode {
  public:
    // name: the namespace's, unique on the machine; accepted: the password
    // the node's check accepts for the user.
    OpenVpnNode(const std::string& name, const std::string& user, const std::string& accepted,
                const std::string& game_server)
        : NamespaceNode(name) {
        ok_ = MakeNamespace({"orvc0", "10.201.0.1/24", "orvn0", std::string(kOpenVpnNodeIp) + "/24",
                             game_server}) &&
              MakeCertificate({.authority_name = "orvane test node authority",
                               .server_name = "orvane test node"}) &&
              MakeCheck(user, accepted) && StartOpenVpn();
    }
    bool ok() const { return ok_; }
    std::string Log() const { return folder().Read("server.log"); }

  private:
    bool MakeCheck(const std::string& user, const std::string& accepted) {
        // OpenVPN hands the check a file: the user on the first line, the
        // password on the second.
        folder().Write("check.sh", "#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = '" + user +
                                       "' ] && [ \"$(sed -n 2p \"$1\")\" = '" + accepted + "' ]\n");
        return chmod(folder().File("check.sh").c_str(), 0700) == 0;
    }
    bool StartOpenVpn() {
        const std::string d = folder().path() + "/";
        return StartServer({"openvpn",
                            "--dev",
                            "tun",
                            "--proto",
                            "tcp-server",
                            "--port",
                            "1194",
                            "--server",
                            "10.8.0.0",
                            "255.255.255.0",
                            "--topology",
                            "subnet",
                            "--dh",
                            "none",
                            "--verify-client-cert",
                            "none",
                            "--auth-user-pass-verify",
                            d + "check.sh",
                            "via-file",
                            "--script-security",
                            "2",
                            "--tmp-dir",
                            folder().path(),
                            "--ca",
                            d + "ca.crt",
                            "--cert",
                            d + "server.crt",
                            "--key",
                            d + "server.key",
                            "--comp-lzo",
                            "--verb",
                            "3"},
                           "server.log") &&
               WaitUntil(
                   [&] {
                       return Log().find("Initialization Sequence Completed") != std::string::npos;
                   },
                   std::chrono::seconds(20));
    }

    bool ok_ = false;
};

}  // namespace orvane::test
