// The driver program of driver mode. It changes how the game's traffic flows,
// so it runs as root: started by this process when it is root, by the
// privileged network helper otherwise. Its command line is fixed; the only
// secret, the password, reaches it through a pipe that the command line
// names ("-passwd-fd 3"), never through the command line itself.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr int kDriverPasswordFd = 3;
inline constexpr int kDriverNoticePort = 10002;
// The region lists, in the order of the command line.
inline constexpr std::array<const char*, 6> kDriverRegionOptions = {"-CH",  "-HK",  "-USA",
                                                                    "-JAP", "-KOR", "-EUR"};

struct DriverFields {
    std::string node;  // the node's address
    int port = 0;
    std::string name;
    std::string password;
    // The line's limits, decimal integers.
    std::string udp_cap;
    std::string tcp_cap;
    std::string user_cap;
    std::string time_cap;
    // One list of every candidate ("-single") instead of the six regions.
    bool single = false;
    std::vector<std::string> single_list;
    std::array<std::vector<std::string>, 6> regions;  // by kDriverRegionOptions
    std::vector<std::string> apps;                    // enciphered process names
};

// The arguments after the program: "-c ss://@[node]:port -notice 10002 -name
// NAME -passwd-fd 3 -udpcap .. -tcpcap .. -usercap .. -timecap ..", the
// single list or the six regions, "-app" and "-verbose". A list is one
// argument, its entries joined by blanks.
std::vector<std::string> DriverArguments(const DriverFields& fields);
// The same as one parameter line for the console, lists in quotes.
std::string DriverDisplayLine(const DriverFields& fields);

// Why the helper will not start these fields (an address that is no IPv4
// address, a port out of range, a limit that is no integer, an account with
// control characters, a list entry that is not enciphered text), or null.
const char* DriverFieldRefusal(const DriverFields& fields);

// Starts program (the driver program file) with the fields, working in
// folder, its output to /dev/null when quiet. As root in this process;
// otherwise through the helper, which starts its own copy of the program
// from its program folder. The pid, or nullopt with the errno in *error
// (EACCES when the helper refuses this process; EPERM when there is no
// helper and this process is not root).
std::optional<pid_t> StartDriverProgram(const std::string& program, const DriverFields& fields,
                                        const std::string& folder, bool quiet,
                                        int* error = nullptr);

// Ends the driver programs this process had started (through the helper, or
// those of the folder with that process name) and has a fresh one undo its
// redirection ("stop"). True when the stop could be asked for.
bool StopDriverProgram(const std::string& program, const std::string& folder,
                       const std::string& process_name);

}  // namespace orvane::platform
