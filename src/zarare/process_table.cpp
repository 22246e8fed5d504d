/*
 * Finds processes and learns of new ones. ListProcesses walks /proc, and ReadProcess builds an
 * entry from a pid's stat, program file and cmdline, with ParseProcStat picking the parent and
 * start time out of stat. ProcessEvents subscribes to the kernel's process connector over netlink.
 * Drain empties that socket, reports whether any fork or exec came in or events were lost, and
 * collects the pids they name.
 */
#include "zarare/process_table.h"

#include <dirent.h>
#include <errno.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>

#include "platform/files.h"
#include "platform/process_record.h"

namespace orvane::zarare {
namespace {

// The event kinds of the connector's messages (the kernel's values; headers
// of different ages declare them in different places).
constexpr uint32_t kForkEvent = 0x00000001;
constexpr uint32_t kExecEvent = 0x00000002;
// Where an event's own data begins: after its kind, processor and time.
constexpr std::size_t kEventDataOffset = 16;

std::optional<pid_t> PidOf(const char* name) {
    pid_t pid = 0;
    const char* end = name + std::strlen(name);
    const auto [ptr, error] = std::from_chars(name, end, pid);
    // The whole entry name must be a positive decimal, so /proc entries such as "self" are
    // skipped.
    if (error != std::errc() || ptr != end || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

bool ParseProcStat(std::string_view stat, pid_t& parent, uint64_t& start_time) {
    // The command name in parentheses may hold spaces and ')', so parsing starts after the last
    // ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return false;
    // After ") ": state (3), ppid (4), ... starttime (22).
    std::string_view rest = stat.substr(close + 1);
    // The command name was field 2, so the first token after it is field 3: for "7 (a b) S 1 ..."
    // the S is field 3 and the 1, the parent, is field 4.
    int field = 2;
    std::size_t start = 0;
    bool have_parent = false;
    while (start < rest.size()) {
        while (start < rest.size() && rest[start] == ' ') ++start;
        if (start >= rest.size()) break;
        std::size_t end = rest.find(' ', start);
        if (end == std::string_view::npos) end = rest.size();
        ++field;
        const std::string_view value = rest.substr(start, end - start);
        if (field == 4) {
            const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), parent);
            if (error != std::errc() || ptr != value.data() + value.size()) return false;
            have_parent = true;
        } else if (field == 22) {
            // Success needs field 22 to be reached with the parent already parsed; a stat that
            // ends sooner falls out of the loop and returns false.
            const auto [ptr, error] =
                std::from_chars(value.data(), value.data() + value.size(), start_time);
            return have_parent && error == std::errc() && ptr == value.data() + value.size();
        }
        start = end;
    }
    return false;
}

std::optional<ProcessEntry> ReadProcess(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string stat;
    ProcessEntry entry;
    entry.pid = pid;
    // A stat that does not read through the start time is not a whole one.
    uint64_t start_time = 0;
    if (!platform::ReadFilePrefix(folder + "/stat", 4096, stat) ||
        !ParseProcStat(stat, entry.parent, start_time)) {
        return std::nullopt;
    }
    // The stat read comes first, so a process that is gone, or a stat cut short, gives nullopt
    // before anything else is read.
    entry.exe = platform::ProcessProgram(pid);
    std::string command;
    if (platform::ReadFilePrefix(folder + "/cmdline", 4096, command)) {
        // argv0 runs up to the first NUL; an unreadable cmdline leaves it empty.
        entry.argv0 = command.substr(0, command.find('\0'));
    }
    return entry;
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> processes;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return processes;
    while (dirent* item = readdir(proc)) {
        const auto pid = PidOf(item->d_name);
        if (!pid) continue;
        // A process that exits between readdir and the read is simply left out.
        if (auto entry = ReadProcess(*pid)) processes.push_back(std::move(*entry));
    }
    closedir(proc);
    return processes;
}

ProcessEvents::ProcessEvents() {
    // A failure anywhere in setup leaves fd_ at -1, and Drain then returns false.
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = CN_IDX_PROC;
    // Binding to the CN_IDX_PROC group receives its broadcasts, and the LISTEN operation sent
    // below asks the kernel to start sending process events.
    local.nl_pid = 0;  // the kernel picks one
    // The header, the connector's message and the one operation after it.
    alignas(nlmsghdr) std::array<unsigned char, NLMSG_HDRLEN + sizeof(cn_msg) +
                                                    sizeof(proc_cn_mcast_op)>
        request{};
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(request.size());
    header.nlmsg_type = NLMSG_DONE;
    cn_msg message{};
    message.id.idx = CN_IDX_PROC;
    message.id.val = CN_VAL_PROC;
    message.len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + NLMSG_HDRLEN, &message, sizeof(message));
    std::memcpy(request.data() + NLMSG_HDRLEN + sizeof(cn_msg), &op, sizeof(op));
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        send(fd_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        close(fd_);
        fd_ = -1;
    }
}

ProcessEvents::~ProcessEvents() {
    if (fd_ >= 0) close(fd_);
}

bool ProcessEvents::Drain(std::vector<pid_t>* started) {
    // The socket is non-blocking, so the loop reads until recv fails, normally because nothing is
    // left, and then returns whether any fork, exec or lost event was seen.
    if (fd_ < 0) return false;
    bool wanted = false;
    alignas(nlmsghdr) std::array<unsigned char, 8192> buffer;
    for (;;) {
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Events dropped for want of room: one of them may have been ours.
            if (errno == ENOBUFS) {
                wanted = true;
                continue;
            }
            return wanted;
        }
        auto length = static_cast<std::size_t>(got);
        std::size_t offset = 0;
        // Each datagram may hold several netlink messages; a message whose length is too small, or
        // runs past the bytes received, ends the datagram.
        while (offset + sizeof(nlmsghdr) <= length) {
            nlmsghdr header;
            std::memcpy(&header, buffer.data() + offset, sizeof(header));
            if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > length) break;
            const std::size_t payload = header.nlmsg_len - NLMSG_HDRLEN;
            // A message too short to hold the connector header and the 4-byte event kind is
            // skipped.
            if (payload >= sizeof(cn_msg) + sizeof(uint32_t)) {
                cn_msg message;
                std::memcpy(&message, buffer.data() + offset + NLMSG_HDRLEN, sizeof(message));
                uint32_t what = 0;
                std::memcpy(&what, buffer.data() + offset + NLMSG_HDRLEN + sizeof(cn_msg),
                            sizeof(what));
                if (message.id.idx == CN_IDX_PROC &&
                    (what == kExecEvent || what == kForkEvent)) {
                    wanted = true;
                    // After the kind, the processor and a time stamp: an exec
                    // names the process, a fork its parent, then the child.
                    const std::size_t at = NLMSG_HDRLEN + sizeof(cn_msg) + kEventDataOffset +
                                           (what == kExecEvent ? 4 : 12);
                    pid_t pid = 0;
                    // The pid is copied only when it lies inside both the datagram and this
                    // message; started may be null when only the flag is wanted.
                    if (started && offset + at + sizeof(pid) <= length &&
                        at + sizeof(pid) <= header.nlmsg_len) {
                        std::memcpy(&pid, buffer.data() + offset + at, sizeof(pid));
                        started->push_back(pid);
                    }
                }
            }
            // Messages start at aligned offsets, so the next one is NLMSG_ALIGN of this message's
            // length away.
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

}  // namespace orvane::zarare
