// The system's OpenVPN client for the product's tunnel: its fixed argument
// vector, the private credentials file it reads the account from, and
// starting and stopping it. A root process starts it itself; a process that
// is not root has the privileged helper start it, and gets its output
// relayed into a descriptor of its own, as if it were the program's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr const char* kOpenVpnProgram = "openvpn";
inline constexpr const char* kOpenVpnDevice = "tap0901";
inline constexpr int kOpenVpnPort = 1194;
inline constexpr const char* kOpenVpnCredentialsPrefix = "orvane-openvpn-auth-";
// The nodes' authority, inside the program folder.
inline constexpr const char* kOpenVpnAuthority = "/bin/cert0901.crt";
// User and password, each.
inline constexpr std::size_t kOpenVpnMaxAccount = 128;

// The argument vector for the node: argv[0] is the program; the account is in
// the file named after --auth-user-pass, never on the command line. False for
// a protocol other than "tcp" and "udp".
bool MakeOpenVpnCommand(const std::string& program, const std::string& node, int port,
                        const std::string& protocol, const std::string& ca_file,
                        const std::string& credentials_file, std::vector<std::string>& argv);

// Why fields that come from a caller cannot go into the command or the
// credentials file, or null: the node must be an IPv4 address, the port
// 1..65535, the protocol "tcp" or "udp", user and password 1 to 128 bytes
// without a control character (a line break would shift the file's lines).
const char* OpenVpnFieldRefusal(const std::string& node, uint64_t port, const std::string& protocol,
                                const std::string& user, const std::string& password);

// "user\npassword\n" in a new file of mode 0600 in the folder, named with
// kOpenVpnCredentialsPrefix; its path, or "" (errno kept) when it cannot be
// written.
std::string WriteOpenVpnCredentials(const std::string& folder, const std::string& user,
                                    const std::string& password);

struct OpenVpnStart {
    std::string node;
    int port = kOpenVpnPort;
    std::string protocol = "tcp";
    std::string user;
    std::string password;
    // Where the started program is recorded (its pid, start time and file);
    // the name Stop and IsRunning know it by.
    std::string record_path;
    // Only when this process starts it itself; the helper has its own fixed
    // program, authority and folder.
    std::string program = kOpenVpnProgram;
    std::string ca_file;
    std::string credentials_folder;
};

struct OpenVpnStarted {
    // In-process: the credentials file, for the caller to remove once the
    // tunnel is up or has failed. Empty through the helper, which removes
    // its own when the program ends.
    std::string credentials_file;
    // The helper's handle; 0 when started in-process.
    uint32_t helper_handle = 0;
};

// Starts OpenVPN on the product's tun device with its standard output and
// error going into output_fd (the caller may close its own copy right away:
// the end of the program closes the descriptor's last writer). nullopt with
// the errno in *error: EINVAL for a protocol it does not know, EPERM from the
// helper when this process has not made the device, and so on.
std::optional<OpenVpnStarted> StartOpenVpn(const OpenVpnStart& start, int output_fd, int* error);

// Ends the OpenVPN recorded under record_path (also one left by a crashed
// run of this process), and removes the record. True when one was ended.
bool StopOpenVpn(const std::string& record_path);

// True while the OpenVPN recorded under record_path still runs.
bool IsOpenVpnRunning(const std::string& record_path);

}  // namespace orvane::platform
