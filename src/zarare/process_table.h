// The machine's processes as /proc shows them, and the kernel's process
// event connector, which says at once when a process starts a program or
// forks. The connector serves the first network namespace only; elsewhere
// it cannot be opened and a regular scan has to do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::zarare {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string exe;    // target of /proc/<pid>/exe; empty for kernel threads
    std::string argv0;  // first item of /proc/<pid>/cmdline
};

// The parent and start time of a /proc/<pid>/stat text (the command name in
// parentheses may hold blanks and parentheses itself).
bool ParseProcStat(std::string_view stat, pid_t& parent, uint64_t& start_time);

// Every process that can be read now (kernel threads included, without exe).
std::vector<ProcessEntry> ListProcesses();
std::optional<ProcessEntry> ReadProcess(pid_t pid);

class ProcessEvents {
  public:
    ProcessEvents();
    ~ProcessEvents();
    ProcessEvents(const ProcessEvents&) = delete;
    ProcessEvents& operator=(const ProcessEvents&) = delete;

    // The descriptor to wait on, or -1 when the connector is not there.
    int fd() const { return fd_; }
    // Reads what is waiting; true when a program start or a fork was among
    // it (or events were lost, which may hide one). The processes that
    // started a program or were forked go to started when it is given.
    bool Drain(std::vector<pid_t>* started = nullptr);

  private:
    int fd_ = -1;
};

}  // namespace orvane::zarare
