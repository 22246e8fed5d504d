// Running a program again as root through pkexec: the desktop's screen,
// session bus and language go along as arguments of env, since pkexec
// clears the environment. Never through a shell.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr const char* kEnv = "/usr/bin/env";

// The variables that go along, when set; nothing that could change what
// root's process loads or runs (no PATH, no library or plugin paths).
const std::vector<std::string>& DesktopVariables();

// pkexec env NAME=value... program args..., from our environment
// ("NAME=value" entries). A value with control characters stays behind.
// Empty for a program path with '=': env would take it as one more
// variable and run the first argument instead.
std::vector<std::string> ElevationCommand(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& environment,
                                          const std::string& home);

// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

}  // namespace orvane::platform
