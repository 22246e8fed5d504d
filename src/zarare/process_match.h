// Which processes are the game's: a process is when the base name of its
// program file or of its argv[0] is one of the game's names, compared
// without case and with or without ".exe" (a Windows game under Wine shows
// "C:\Games\Star.exe" in argv[0]); the kernel's 15-character command name is
// never enough.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::zarare {

// The form names are compared in: the part after the last "/" or "\",
// ASCII letters lowered, one trailing ".exe" taken off.
std::string MatchKey(std::string_view name);

class ProcessMatcher {
  public:
    explicit ProcessMatcher(const std::vector<std::string>& names);
    // exe: the target of /proc/<pid>/exe (" (deleted)" may follow);
    // argv0: the first item of /proc/<pid>/cmdline.
    bool Matches(std::string_view exe, std::string_view argv0) const;
    bool empty() const { return keys_.empty(); }

  private:
    std::set<std::string> keys_;
};

}  // namespace orvane::zarare
