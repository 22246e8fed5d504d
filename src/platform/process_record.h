// A record of one program we started, kept in a small file, so that the
// program can be ended later, by this run or by the next one after a crash,
// without ending anything else: the record holds the process id together with
// the process's start time and program file, and a process that no longer
// matches all three is left alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::platform {

struct ProcessRecord {
    pid_t pid = 0;
    uint64_t start_time = 0;  // clock ticks after boot (/proc/<pid>/stat)
    std::string program;      // /proc/<pid>/exe
};

// What /proc says of the running process; nullopt when it is gone.
std::optional<ProcessRecord> DescribeProcess(pid_t pid);
// The program file the process runs (/proc/<pid>/exe); empty when it is gone
// or a zombie.
std::string ProcessProgram(pid_t pid);

// Writes the record of the running process to the file (replacing it, mode
// 0600). False when the process is gone or the file cannot be written.
bool WriteProcessRecord(const std::string& path, pid_t pid);
std::optional<ProcessRecord> ReadProcessRecord(const std::string& path);

// True while the recorded process still runs (same id, start time, program).
bool IsRecordedProcessRunning(const ProcessRecord& record);

// Ends the process: SIGTERM, and SIGKILL when still_running() holds after
// grace_ms; then waits up to 2 s more for it to go. still_running tells
// whether the process is still the one meant (not a reused pid).
void TerminateProcess(pid_t pid, const std::function<bool()>& still_running, int grace_ms);

// Ends the recorded process when it still runs (TerminateProcess). The record
// file is removed in any case. Returns true when a process was ended.
bool EndRecordedProcess(const std::string& path, int grace_ms = 3000);

}  // namespace orvane::platform
