/*
 * Runs the relay program for one node and watches its output. Start writes a 0600 JSON
 * configuration holding the password, starts the program inside the given control group, and waits
 * up to five seconds for its "listening" line; the file is deleted whenever Start returns.
 * ReadLine splits what the pipe gives into lines for both Start and the header's Read, sharing the
 * buffer pending_. Stop ends the process only while its recorded start time still matches, so a
 * reused pid is left alone.
 */
#include "zarare/relay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstring>

#include "platform/driver_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "zarare/cgroups.h"

namespace orvane::zarare {
namespace {

constexpr int kListenWaitMs = 5000;
// Longest line kept whole: ReadLine cuts longer output into pieces of this size, so a 5000-byte
// line arrives as 4096 bytes, then 904.
constexpr std::size_t kMaxLine = 4096;

bool BindLoopback(int fd, uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

}  // namespace

std::string RelayConfiguration(const Candidate& node, const std::string& password,
                               uint16_t local_port) {
    Json::Value config(Json::objectValue);
    config["server"] = node.address;
    config["server_port"] = node.port;
    config["password"] = password;
    config["method"] = kRelayCipher;
    config["local_address"] = "127.0.0.1";
    config["local_port"] = local_port;
    config["mode"] = "tcp_and_udp";
    config["timeout"] = 300;
    return Json::StyledWriter().write(config);
}

// Only lines holding "ERROR:" count: a line with "failed to handshake" but no "ERROR:" is kOther.
RelayLine ClassifyRelayLine(std::string_view line) {
    if (line.find("ERROR:") == std::string_view::npos) return RelayLine::kOther;
    if (line.find("invalid password or cipher") != std::string_view::npos ||
        line.find("failed to handshake") != std::string_view::npos) {
        return RelayLine::kNodeFault;
    }
    return RelayLine::kError;
}

// Port 0 lets the kernel choose a TCP port, which is then tried for UDP too; up to 20 tries, 0 on
// any socket failure or when none fit. Both sockets are closed before returning, so another
// program may still take the port later.
uint16_t FreeLoopbackPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (tcp < 0) return 0;
        sockaddr_in bound{};
        socklen_t size = sizeof(bound);
        if (!BindLoopback(tcp, 0) ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
            close(tcp);
            return 0;
        }
        const uint16_t port = ntohs(bound.sin_port);
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool both = udp >= 0 && BindLoopback(udp, port);
        if (udp >= 0) close(udp);
        close(tcp);
        if (both) return port;
    }
    return 0;
}

Relay::~Relay() { Stop(); }

bool Relay::Start(const Candidate& node, const std::string& password, uint16_t local_port,
                  const std::string& private_folder, const std::string& group_folder,
                  const std::string& home_folder, std::string& why) {
    // Any earlier relay is ended first, so one object runs at most one relay.
    Stop();
    const std::string config = private_folder + "/relay.json";
    if (!platform::WriteFileAtomic(config, RelayConfiguration(node, password, local_port), 0600)) {
        why = "cannot write the relay's configuration";
        return false;
    }
    // Gone on every way out: it holds the password.
    struct Remove {
        const std::string& path;
        ~Remove() { platform::RemoveFile(path); }
    } remove{config};

    auto output = std::make_unique<platform::ProgramOutput>();
    if (!output->valid()) {
        why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    platform::StartOptions options;
    options.output_fd = output->write_fd();
    options.working_directory = private_folder;
    // The relay begins life in the cgroup that this process is in when it starts it, so this
    // process joins group_folder first.
    if (const int error = platform::MoveToCgroup(group_folder, getpid())) {
        why = "cannot enter the relay's control group: " + std::string(std::strerror(error));
        return false;
    }
    const auto pid = platform::StartProgram(
        {platform::kDriverRelayProgram, "-c", config, "-u", "-T", "--no-delay"}, options);
    // Read before the next call can change errno.
    const int start_error = errno;
    const int back = platform::MoveToCgroup(home_folder, getpid());
    // Only the relay keeps the write end, so the pipe reports its end once the relay exits.
    output->CloseWriteEnd();
    if (!pid) {
        why = std::string("cannot start ") + platform::kDriverRelayProgram + ": " +
              std::strerror(start_error);
        return false;
    }
    pid_ = *pid;
    output_ = std::move(output);
    // The relay is already in pid_, so Stop ends it.
    if (back != 0) {
        why = "cannot leave the relay's control group: " + std::string(std::strerror(back));
        Stop();
        return false;
    }
    // When the process cannot be described, start_time_ stays 0.
    if (const auto described = platform::DescribeProcess(pid_)) start_time_ = described->start_time;

    // It has read its configuration once it says it listens.
    const std::string listening = "listening at 127.0.0.1:" + std::to_string(local_port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenWaitMs);
    std::string said;
    for (;;) {
        std::string line;
        bool open = true;
        // A true return here leaves any later lines in pending_ for Read.
        while (ReadLine(line, open)) {
            if (line.find(listening) != std::string::npos) return true;
            // About 512 bytes of what it printed are kept for the failure reason.
            if (said.size() < 512) said += line + " ";
        }
        if (!open) {
            why = std::string(platform::kDriverRelayProgram) + " ended: " + said;
            Stop();
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Leftover time is recomputed each round so every wait together stays within
        // kListenWaitMs.
        if (left <= 0) {
            why = std::string(platform::kDriverRelayProgram) + " did not start listening";
            Stop();
            return false;
        }
        // What comes is taken up by the next round's lines.
        output_->ReadSome(pending_, kMaxLine, nullptr, static_cast<int>(left));
    }
}

bool Relay::ReadLine(std::string& line, bool& open) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        // A full buffer with no newline is handed out as a line of its own.
        if (end != std::string::npos || pending_.size() >= kMaxLine) {
            const std::size_t take = end != std::string::npos ? end : pending_.size();
            line = pending_.substr(0, take);
            pending_.erase(0, end != std::string::npos ? take + 1 : take);
            return true;
        }
        if (!output_) {
            open = false;
            return false;
        }
        // A wait of 0 polls: when nothing is there yet, false comes back with open still true.
        const auto read = output_->ReadSome(pending_, 1024, nullptr, 0);
        if (read == platform::ProgramOutput::Read::kData) continue;
        if (read != platform::ProgramOutput::Read::kEnded) return false;
        open = false;
        // Output ended: an unfinished last piece still comes out as a line, and open is false, so
        // the next call returns false.
        if (!pending_.empty()) {
            line.swap(pending_);
            pending_.clear();
            return true;
        }
        return false;
    }
}

void Relay::Stop() {
    if (pid_ > 0) {
        const pid_t pid = pid_;
        const uint64_t start_time = start_time_;
        platform::TerminateProcess(
            pid,
            [&] {
                // The kill and wait only go ahead while pid still has the start time seen at
                // Start, with at most 2000 ms to wait.
                const auto now = platform::DescribeProcess(pid);
                return now && now->start_time == start_time;
            },
            2000);
    }
    pid_ = 0;
    start_time_ = 0;
    output_.reset();
    pending_.clear();
}

}  // namespace orvane::zarare
