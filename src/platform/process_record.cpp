/*
 * Keeps records that tie a pid to its start time and program, so a later end request hits only
 * that process. DescribeProcess reads the start time from /proc/<pid>/stat and the program from
 * /proc/<pid>/exe. WriteProcessRecord stores the three values as three lines, and
 * ReadProcessRecord parses that layout back. IsRecordedProcessRunning compares a fresh description
 * with a stored one. EndRecordedProcess chains reading, that check and TerminateProcess, which
 * reruns the check on every poll.
 */
#include "platform/process_record.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"

namespace orvane::platform {

namespace {

// Field 22 of /proc/<pid>/stat. The command name (field 2) may hold blanks
// and parentheses, so the fields are counted after its last ')'.
std::optional<uint64_t> StartTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // rfind, not find: a name such as "a) b" holds its own ')', so only the last one closes it;
    // "42 (a) b) S 1 ..." leaves " S 1 ..." to count from.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Fields 3 (state) to 21, then 22.
    for (int i = 3; i <= 21; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    uint64_t start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

}  // namespace

std::string ProcessProgram(pid_t pid) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer));
    // readlink adds no NUL and does not report truncation, so a result that fills the whole buffer
    // may be cut short; it is treated as unknown, like a failed read.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(buffer)) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<ProcessRecord> DescribeProcess(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto start = StartTimeOf(pid);
    if (!start) return std::nullopt;
    ProcessRecord record{pid, *start, ProcessProgram(pid)};
    // A process whose exe link cannot be read gives no record, so every record names a program.
    if (record.program.empty()) return std::nullopt;
    return record;
}

bool WriteProcessRecord(const std::string& path, pid_t pid) {
    auto record = DescribeProcess(pid);
    if (!record) return false;
    // Pid, start time and program, one per line; the program goes last because its path may hold
    // blanks.
    const std::string text = std::to_string(record->pid) + "\n" +
                             std::to_string(record->start_time) + "\n" + record->program + "\n";
    return WriteFileAtomic(path, text, 0600);
}

std::optional<ProcessRecord> ReadProcessRecord(const std::string& path) {
    std::ifstream in(path);
    ProcessRecord record;
    long long pid = 0;
    if (!(in >> pid >> record.start_time)) return std::nullopt;
    in >> std::ws;
    // getline takes the rest of the line, so a path with blanks is kept whole; the std::ws above
    // skipped the newline after the start time.
    if (!std::getline(in, record.program) || record.program.empty()) return std::nullopt;
    // The pid is read as long long so that a value outside pid_t's range is refused instead of
    // wrapping.
    if (pid <= 0 || pid > INT_MAX) return std::nullopt;
    record.pid = static_cast<pid_t>(pid);
    return record;
}

bool IsRecordedProcessRunning(const ProcessRecord& record) {
    auto now = DescribeProcess(record.pid);
    // All three must match: a reused pid differs in start time, and a process that has since run
    // another program differs in program.
    return now && now->start_time == record.start_time && now->program == record.program;
}

void TerminateProcess(pid_t pid, const std::function<bool()>& still_running, int grace_ms) {
    using Clock = std::chrono::steady_clock;
    auto wait_gone = [&](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (still_running() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // Nothing is signalled when the process is already gone, so a pid that was since reused is not
    // hit.
    if (!still_running()) return;
    kill(pid, SIGTERM);
    wait_gone(std::chrono::milliseconds(grace_ms));
    if (!still_running()) return;
    // SIGKILL is sent only when the grace time ran out with the process still the one meant; the 2
    // s wait ends early once it is gone, and nothing reports whether it went.
    kill(pid, SIGKILL);
    wait_gone(std::chrono::seconds(2));
}

bool EndRecordedProcess(const std::string& path, int grace_ms) {
    auto record = ReadProcessRecord(path);
    // The file is removed even when the record is unreadable or stale, so the next run does not
    // try it again.
    unlink(path.c_str());
    if (!record || !IsRecordedProcessRunning(*record)) return false;
    // Each poll rechecks the whole record, so waiting and escalation stop as soon as the pid is
    // gone or reused.
    TerminateProcess(record->pid, [&] { return IsRecordedProcessRunning(*record); }, grace_ms);
    return true;
}

}  // namespace orvane::platform
