// The driver program's command line, read exactly as the client writes it:
//   -c ss://@[NODE]:PORT -notice PORT -name NAME -passwd-fd N
//   -udpcap N -tcpcap N -usercap N -timecap N
//   (-CH LIST -HK LIST -USA LIST -JAP LIST -KOR LIST -EUR LIST | -single LIST)
//   -app LIST [-verbose]
// or "stop" alone. A LIST is one argument, enciphered entries separated by
// blanks (it may be empty).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::zarare {

struct CommandLine {
    bool stop = false;
    // What stands between the brackets of -c, and the port after them.
    std::string node;
    int node_port = 0;
    uint16_t notice_port = 0;
    std::string name;
    int password_fd = -1;
    // The line's limits: checked as integers, the node's business beyond.
    int64_t udp_cap = 0;
    int64_t tcp_cap = 0;
    int64_t user_cap = 0;
    int64_t time_cap = 0;
    bool single = false;
    std::vector<std::string> single_list;
    // By platform::kDriverRegionOptions.
    std::array<std::vector<std::string>, 6> regions;
    std::vector<std::string> apps;
    bool verbose = false;
};

struct ParsedCommandLine {
    std::optional<CommandLine> line;
    // Why the line was refused (for standard error), empty when it was not.
    std::string error;
    // The notice port when it was read before the fault (0 otherwise), so
    // that the client can be told too.
    uint16_t notice_port = 0;
};

// The arguments after the program name.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args);

// The entries of a list argument: blank-separated, empty pieces dropped.
std::vector<std::string> SplitList(const std::string& list);

}  // namespace orvane::zarare
