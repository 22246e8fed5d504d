// Whether driver mode can redirect anything on this machine: the driver
// program beside the client, the programs it relies on (the Shadowsocks
// relay and nftables) and a cgroup2 hierarchy where nftables looks for it.
#pragma once

#include <string>

namespace orvane::platform {

// The driver program of the folder ("net/ZARare"), the relay and nftables
// programs it starts, and the folder nftables names control groups from.
inline constexpr const char* kDriverProgramFile = "net/ZARare";
inline constexpr const char* kDriverRelayProgram = "ss-redir";
inline constexpr const char* kNftProgram = "nft";
inline constexpr const char* kNftCgroupFolder = "/sys/fs/cgroup";

// Why the driver program of the program folder cannot run here, or "" when
// it can.
std::string DriverModeUnavailableReason(const std::string& program_folder);

}  // namespace orvane::platform
