// The driver program of driver mode, started for a caller from the helper's
// own program folder with the fixed command line; its password goes through
// a pipe the command line names, never through the command line.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netd/netd_server.h"
#include "platform/driver_program.h"
#include "platform/process.h"
#include "platform/process_record.h"

namespace orvane::netd {
namespace {

using platform::NetdAnswer;

constexpr const char* kDriverFile = "/net/ZARare";

// Root runs it: the file and its folder must be root's and writable by
// nobody else, or anyone who could change them would run code as root.
bool OwnedByRootAlone(const std::string& path) {
    struct stat info {};
    // lstat checks a symbolic link itself, not its target. Mask 022 is the group and other write
    // bits: mode 0755 passes, while 0775 gives 020 and is refused.
    return lstat(path.c_str(), &info) == 0 && info.st_uid == 0 && (info.st_mode & 022) == 0;
}

platform::DriverFields FieldsOf(const platform::NetdRequest& request) {
    platform::DriverFields fields;
    fields.node = request.node;
    // A port above 65535 becomes 0, and the refusal check in StartDriver sees that 0.
    fields.port = request.port > 65535 ? 0 : static_cast<int>(request.port);
    fields.name = request.name;
    fields.password = request.password;
    fields.udp_cap = request.udp_cap;
    fields.tcp_cap = request.tcp_cap;
    fields.user_cap = request.user_cap;
    fields.time_cap = request.time_cap;
    const auto list = [&](const char* key) {
        const auto found = request.lists.find(key);
        return found == request.lists.end() ? std::vector<std::string>() : found->second;
    };
    // The mere presence of "single" sets the flag, even when its list is empty.
    fields.single = request.lists.count("single") != 0;
    fields.single_list = list("single");
    for (std::size_t i = 0; i < platform::kDriverRegionOptions.size(); ++i) {
        // Each region's list key is its option text without the first character.
        fields.regions[i] = list(platform::kDriverRegionOptions[i] + 1);
    }
    fields.apps = list("app");
    return fields;
}

}  // namespace

// After the refusal check, it enforces one program per caller, installation and root-only
// ownership. It then hands the password through a pipe, starts the program, records it and saves
// state.
Json::Value Server::StartDriver(Connection& connection, const platform::NetdRequest& request) {
    platform::DriverFields fields = FieldsOf(request);
    // The refusal path returns before the Wipe guard exists, so it zeroes the password itself.
    if (const char* why = platform::DriverFieldRefusal(fields)) {
        std::fill(fields.password.begin(), fields.password.end(), '\0');
        return NetdAnswer(request.id, EINVAL, why);
    }
    if (!connection.programs.empty()) {
        return NetdAnswer(request.id, EBUSY, "a tunnel program of this caller runs already");
    }
    const std::string program = options_.program_folder + kDriverFile;
    const std::string folder = program.substr(0, program.rfind('/'));
    // Wiped on every way out below.
    struct Wipe {
        std::string& text;
        ~Wipe() { std::fill(text.begin(), text.end(), '\0'); }
    } wipe{fields.password};
    // Installation and ownership are checked here, after the Wipe guard, so these returns also
    // clear the password.
    if (access(program.c_str(), X_OK) != 0) {
        return NetdAnswer(request.id, ENOENT, "the driver program is not installed");
    }
    if (!OwnedByRootAlone(program) || !OwnedByRootAlone(folder)) {
        return NetdAnswer(request.id, EPERM, "the driver program is not root's alone");
    }
    int password[2];
    // The password is written into the pipe before the program starts. Closing the write end lets
    // the reader see end of file right after the password.
    if (pipe2(password, O_CLOEXEC) != 0) return NetdAnswer(request.id, errno, std::strerror(errno));
    const ssize_t wrote = write(password[1], fields.password.data(), fields.password.size());
    close(password[1]);
    if (wrote < 0) {
        close(password[0]);
        return NetdAnswer(request.id, EIO, "cannot hand the password over");
    }
    std::vector<std::string> argv = {program};
    const std::vector<std::string> arguments = platform::DriverArguments(fields);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::StartOptions start;
    start.working_directory = folder;
    start.quiet = true;
    start.pass_fd = password[0];
    const auto pid = platform::StartProgram(argv, start);
    // errno is saved at once, because the close below may change it.
    const int start_error = errno;
    close(password[0]);
    if (!pid) return NetdAnswer(request.id, start_error, "cannot start the driver program");

    Program started;
    started.kind = "driver";
    started.handle = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    started.pid = *pid;
    // If the process cannot be described, start time and file keep their defaults.
    if (const auto described = platform::DescribeProcess(*pid)) {
        started.start_time = described->start_time;
        started.file = described->program;
    }
    // This is the same command line UndoDriver runs after a dead run.
    started.undo = {program, "stop"};
    started.folder = folder;
    const uint32_t handle = started.handle;
    connection.programs.push_back(std::move(started));
    // State is saved once the program is in the caller's list, so the saved state includes it.
    SaveState();
    Say("uid " + std::to_string(connection.uid) + " started the driver program, pid " +
        std::to_string(*pid));
    Json::Value answer = NetdAnswer(request.id, 0);
    answer["result"]["handle"] = handle;
    answer["result"]["pid"] = *pid;
    return answer;
}

// It quietly does nothing when the program is missing or fails the same ownership checks
// StartDriver makes. It only starts the program and does not wait for it.
void Server::UndoDriver() {
    const std::string program = options_.program_folder + kDriverFile;
    const std::string folder = program.substr(0, program.rfind('/'));
    if (access(program.c_str(), X_OK) != 0 || !OwnedByRootAlone(program) ||
        !OwnedByRootAlone(folder)) {
        return;
    }
    platform::StartOptions options;
    options.working_directory = folder;
    options.quiet = true;
    if (platform::StartProgram({program, "stop"}, options)) {
        Say("asked the driver program to undo what a dead run left");
    }
}

Json::Value Server::StopDriver(Connection& connection, const platform::NetdRequest& request) {
    // Handle 0 means every driver program of the caller. Handles are never 0, so a stale handle
    // cannot match this way, and a caller with none still gets success.
    const bool any = request.handle == 0;
    const auto of_request = [&](const Program& p) {
        return p.kind == "driver" && (any || p.handle == request.handle);
    };
    if (!any && std::none_of(connection.programs.begin(), connection.programs.end(), of_request)) {
        return NetdAnswer(request.id, ESRCH, "no such driver program of this caller");
    }
    bool ended = false;
    for (Program& program : connection.programs) {
        if (!of_request(program)) continue;
        EndProgram(program);  // and has the program undo its redirection
        ended = true;
    }
    std::erase_if(connection.programs, of_request);
    // State is saved only when something was actually ended.
    if (ended) SaveState();
    return NetdAnswer(request.id, 0);
}

}  // namespace orvane::netd
