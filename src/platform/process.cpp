#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/process_record.h"
#include "platform/session_user.h"

extern char** environ;

namespace orvane::platform {

namespace {

constexpr const char* kDefaultPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// Variables of the test doubles that stand in for the programs we start;
// the real programs know nothing of them.
constexpr std::string_view kTestVariablePrefix = "ORVANE_TEST_";

// The folder of test doubles a root process looks in first.
constexpr const char* kTestProgramFolderVariable = "ORVANE_TEST_PROGRAM_FOLDER";

// Where a program named without a folder is looked for. An ordinary user's
// PATH is theirs to choose; a root process may have inherited a user's, so
// it looks in the system's folders only, after a test's folder of doubles
// that only root can change.
std::string ProgramSearchPath() {
    if (geteuid() == 0) {
        const char* doubles = std::getenv(kTestProgramFolderVariable);
        if (doubles != nullptr && IsRootOnlyFolder(doubles)) {
            return std::string(doubles) + ":" + kDefaultPath;
        }
        return kDefaultPath;
    }
    const char* env = std::getenv("PATH");
    return env != nullptr && env[0] != '\0' ? env : kDefaultPath;
}

// What a program started by root (and not as a session user) gets instead of
// our environment, which may be a user's: the system's PATH, and the test
// doubles' own variables.
std::vector<std::string> RootChildEnvironment() {
    std::vector<std::string> env = {std::string("PATH=") + kDefaultPath};
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with(kTestVariablePrefix)) env.emplace_back(*e);
    }
    return env;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Arguments after the program name, by the C runtime's rules.
void SplitArguments(std::string_view s, std::vector<std::string>& out) {
    std::size_t p = 0;
    for (;;) {
        while (p < s.size() && IsBlank(s[p])) ++p;
        if (p >= s.size()) return;
        std::string arg;
        bool in_quotes = false;
        while (p < s.size()) {
            if (!in_quotes && IsBlank(s[p])) break;
            if (s[p] == '\\') {
                std::size_t backslashes = 0;
                while (p < s.size() && s[p] == '\\') {
                    ++backslashes;
                    ++p;
                }
                if (p < s.size() && s[p] == '"') {
                    arg.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        arg.push_back('"');
                        ++p;
                    }
                    // An even count leaves the quote to the code below.
                } else {
                    arg.append(backslashes, '\\');
                }
                continue;
            }
            if (s[p] == '"') {
                if (in_quotes && p + 1 < s.size() && s[p + 1] == '"') {
                    arg.push_back('"');
                    p += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++p;
                }
                continue;
            }
            arg.push_back(s[p]);
            ++p;
        }
        out.push_back(std::move(arg));
    }
}

// Absolute path of the program a name stands for: a name with a '/' is a
// path (relative ones start at the current folder), any other name is
// looked up on PATH. Empty PATH entries are skipped: a root program must not
// start whatever lies in its current folder.
std::optional<std::string> FindProgram(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        std::string path = name;
        if (path[0] != '/') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::nullopt;
            path = std::string(cwd) + "/" + name;
        }
        if (IsExecutableFile(path)) return path;
        return std::nullopt;
    }
    const std::string search = ProgramSearchPath();
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search.find(':', start);
        const std::string folder = search.substr(start, colon - start);
        if (folder.size() > 0 && folder[0] == '/') {
            std::string path = folder.back() == '/' ? folder + name : folder + "/" + name;
            if (IsExecutableFile(path)) return path;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

void* ReapOne(void* arg) {
    const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// Each started child gets a small detached thread that waits for exactly
// that pid. Waiting for one pid never takes another part's child status (as
// waitpid(-1) in a SIGCHLD handler would), and the pid stays ours, so it
// can be signalled by the pid we returned until it has ended.
void ReapInBackground(pid_t pid) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(PTHREAD_STACK_MIN, 64 * 1024));
    pthread_t thread;
    // Signals go to other threads: this one only waits. (The new thread
    // inherits the mask in force while it is created.)
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    if (pthread_create(&thread, &attr, ReapOne,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(pid))) != 0) {
        // Out of threads: the child still runs; it stays a zombie after it
        // ends, which is the lesser harm than not starting it.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
}

[[noreturn]] void ChildFail(int report_fd) {
    const int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof(error));
    (void)ignored;
    _exit(127);
}

// Everything the child needs, prepared before fork: after fork in a
// threaded program the child may only make async-signal-safe calls.
struct SpawnPlan {
    std::string program;
    std::vector<std::string> args_storage;
    std::vector<char*> args;
    bool inherit_environment = true;
    std::vector<std::string> env_storage;
    std::vector<char*> env;
    bool switch_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string working_directory;
    int stdout_fd = -1;              // replaces standard output when >= 0
    int stderr_fd = -1;              // replaces standard error when >= 0
    int null_fd = -1;                // replaces standard output/error (quiet) when >= 0
    std::string private_run_folder;  // bound over /run in a mount namespace of its own
    int pass_fd = -1;                // becomes the program's descriptor 3 when >= 0
};

bool PrepareUser(const SessionUser& user, SpawnPlan& plan) {
    plan.uid = user.uid;
    plan.gid = user.gid;
    // Only a real change of user needs (and is allowed) the switch.
    plan.switch_user = geteuid() == 0 || user.uid != geteuid();
    plan.groups.assign(1, user.gid);
    if (!user.name.empty()) {
        int count = 32;
        for (int tries = 0; tries < 4; ++tries) {
            plan.groups.resize(static_cast<std::size_t>(count));
            int n = count;
            if (getgrouplist(user.name.c_str(), user.gid, plan.groups.data(), &n) >= 0) {
                plan.groups.resize(static_cast<std::size_t>(n));
                break;
            }
            count = std::max(n, count * 2);
        }
        if (plan.groups.empty()) plan.groups.assign(1, user.gid);
    }
    plan.inherit_environment = false;
    plan.env_storage = user.environment;
    return true;
}

void MarkDescriptorsCloseOnExec(int max_fd) {
#ifdef SYS_close_range
    // CLOSE_RANGE_CLOEXEC (Linux 5.11): one call instead of a loop.
    if (syscall(SYS_close_range, 3U, ~0U, 1U << 2) == 0) return;
#endif
    for (int fd = 3; fd < max_fd; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Runs in the child between fork and exec.
[[noreturn]] void RunChild(const SpawnPlan& plan, int report_fd, int max_fd) {
    // Signals arrive blocked (see Spawn): first back to default handling,
    // as ignored signals survive exec (SIGPIPE is ignored by network code),
    // then unblocked, so no handler of ours ever runs in the child.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Like a program given its own console: not part of our session, so a
    // terminal's Ctrl+C or hang-up aimed at us does not reach it.
    setsid();
    // Descriptor 3 is the passed one's: the report pipe moves out of its way.
    if (plan.pass_fd >= 0 && report_fd <= 3) {
        const int moved = fcntl(report_fd, F_DUPFD_CLOEXEC, 4);
        if (moved < 0) ChildFail(report_fd);
        report_fd = moved;
    }
    if (plan.stdout_fd >= 0 && dup2(plan.stdout_fd, STDOUT_FILENO) < 0) ChildFail(report_fd);
    if (plan.stderr_fd >= 0 && dup2(plan.stderr_fd, STDERR_FILENO) < 0) ChildFail(report_fd);
    if (plan.null_fd >= 0) {
        if (plan.stdout_fd < 0 && dup2(plan.null_fd, STDOUT_FILENO) < 0) ChildFail(report_fd);
        if (plan.stderr_fd < 0 && dup2(plan.null_fd, STDERR_FILENO) < 0) ChildFail(report_fd);
    }
    // Handles are not inherited: a lock file or socket of ours must not
    // live on in the new program.
    MarkDescriptorsCloseOnExec(max_fd);
    if (plan.pass_fd >= 0) {
        // dup2 onto itself would keep close-on-exec.
        const bool passed =
            plan.pass_fd == 3 ? fcntl(3, F_SETFD, 0) == 0 : dup2(plan.pass_fd, 3) == 3;
        if (!passed) ChildFail(report_fd);
    }
    if (!plan.private_run_folder.empty()) {
        // Mounts made here stay in the child's own namespace: nothing
        // propagates back to the machine's.
        if (unshare(CLONE_NEWNS) != 0) ChildFail(report_fd);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ChildFail(report_fd);
        if (mount(plan.private_run_folder.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) {
            ChildFail(report_fd);
        }
    }
    if (plan.switch_user) {
        if (setgroups(plan.groups.size(), plan.groups.data()) != 0) ChildFail(report_fd);
        if (setgid(plan.gid) != 0) ChildFail(report_fd);
        if (setuid(plan.uid) != 0) ChildFail(report_fd);
    }
    if (!plan.working_directory.empty() && chdir(plan.working_directory.c_str()) != 0) {
        ChildFail(report_fd);
    }
    execve(plan.program.c_str(), plan.args.data(), plan.env.data());
    ChildFail(report_fd);
}

std::optional<pid_t> Spawn(SpawnPlan& plan) {
    plan.args.clear();
    for (auto& arg : plan.args_storage) plan.args.push_back(arg.data());
    plan.args.push_back(nullptr);
    plan.env.clear();
    if (plan.inherit_environment) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) plan.env.push_back(*e);
    } else {
        for (auto& entry : plan.env_storage) plan.env.push_back(entry.data());
    }
    plan.env.push_back(nullptr);

    const long open_max = sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    sigset_t all, old_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_mask);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        RunChild(plan, report[1], max_fd);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        errno = fork_error;
        return std::nullopt;
    }
    close(report[1]);
    // The report pipe closes at exec (close-on-exec): nothing read means the
    // program runs; an errno means it never started.
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof(error));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(error))) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = error;
        return std::nullopt;
    }
    return pid;
}

bool BuildPlan(const std::vector<std::string>& argv, const StartOptions& options, SpawnPlan& plan) {
    if (argv.empty()) {
        errno = EINVAL;
        return false;
    }
    auto program = FindProgram(argv[0]);
    if (!program) {
        errno = ENOENT;
        return false;
    }
    plan.program = *program;
    plan.args_storage = argv;
    plan.working_directory = options.working_directory;
    plan.private_run_folder = options.private_run_folder;
    plan.pass_fd = options.pass_fd;
    if (options.as_user != nullptr) {
        PrepareUser(*options.as_user, plan);
    } else if (geteuid() == 0) {
        const std::optional<SessionUser> person =
            options.desktop_program && !options.keep_own_user ? FindSessionUser() : std::nullopt;
        if (person && person->uid != 0) {
            PrepareUser(*person, plan);
            return true;
        }
        plan.inherit_environment = false;
        plan.env_storage = RootChildEnvironment();
        if (options.desktop_program) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                     "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "LANG",
                                     "LC_ALL"}) {
                if (const char* value = std::getenv(name)) {
                    plan.env_storage.push_back(std::string(name) + "=" + value);
                }
            }
        }
    }
    return true;
}

int OpenNull() { return open("/dev/null", O_RDWR | O_CLOEXEC); }

std::optional<pid_t> StartPlanned(SpawnPlan& plan, const StartOptions& options) {
    if (options.output_fd >= 0) {
        plan.stdout_fd = options.output_fd;
        plan.stderr_fd = options.output_fd;
    } else if (options.quiet) {
        plan.null_fd = OpenNull();
        if (plan.null_fd < 0) return std::nullopt;
    }
    auto pid = Spawn(plan);
    const int saved = errno;
    if (plan.null_fd >= 0) close(plan.null_fd);
    if (pid) ReapInBackground(*pid);
    errno = saved;
    return pid;
}

// The exact program file a product name stands for, or empty when the name
// could point anywhere else than into the folder.
std::string ProgramTarget(std::string_view name, const std::string& folder) {
    std::string program(name);
    if (program.size() > 4) {
        std::string suffix = program.substr(program.size() - 4);
        std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (suffix == ".exe") program.resize(program.size() - 4);
    }
    if (program.empty() || program == "." || program == ".." ||
        program.find('/') != std::string::npos || program.find('\\') != std::string::npos) {
        return {};
    }
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string target = JoinPath(real, program);
    std::free(real);
    return target;
}

std::vector<pid_t> ProcessesRunning(const std::string& target) {
    std::vector<pid_t> pids;
    if (target.empty()) return pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid > INT_MAX) continue;
        if (ProcessProgram(static_cast<pid_t>(pid)) == target)
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Waits until none of pids still runs `target` (a zombie has no program
// file any more, and a reused pid runs another one), at most timeout.
void WaitGone(std::vector<pid_t>& pids, const std::string& target,
              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::erase_if(pids, [&](pid_t pid) { return ProcessProgram(pid) != target; });
        if (pids.empty() || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
    std::vector<std::string> out;
    std::size_t p = 0;
    while (p < command_line.size() && IsBlank(command_line[p])) ++p;
    if (p >= command_line.size()) return out;
    // The program name: backslashes are plain characters in it (it is a
    // path), and a quoted name ends at the next quote.
    std::string program;
    if (command_line[p] == '"') {
        const std::size_t close = command_line.find('"', p + 1);
        if (close == std::string_view::npos) {
            program = command_line.substr(p + 1);
            p = command_line.size();
        } else {
            program = command_line.substr(p + 1, close - p - 1);
            p = close + 1;
        }
    } else {
        const std::size_t start = p;
        while (p < command_line.size() && !IsBlank(command_line[p])) ++p;
        program = command_line.substr(start, p - start);
    }
    out.push_back(std::move(program));
    SplitArguments(command_line.substr(p), out);
    return out;
}

std::optional<ResolvedCommand> ResolveCommandLine(std::string_view command_line) {
    std::size_t start = 0;
    while (start < command_line.size() && IsBlank(command_line[start])) ++start;
    const std::string_view line = command_line.substr(start);
    if (line.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (line[0] == '"') {
        auto argv = SplitCommandLine(line);
        auto program = FindProgram(argv[0]);
        if (!program) {
            errno = ENOENT;
            return std::nullopt;
        }
        return ResolvedCommand{*program, std::move(argv)};
    }
    // Unquoted: each prefix that ends at a blank, shortest first.
    for (std::size_t end = 1; end <= line.size(); ++end) {
        if (end < line.size() && !IsBlank(line[end])) continue;
        if (IsBlank(line[end - 1])) continue;  // same prefix as before the blank run
        const std::string candidate(line.substr(0, end));
        if (auto program = FindProgram(candidate)) {
            ResolvedCommand resolved{*program, {candidate}};
            SplitArguments(line.substr(end), resolved.argv);
            return resolved;
        }
    }
    errno = ENOENT;
    return std::nullopt;
}

std::optional<pid_t> StartProcess(std::string_view command_line, const StartOptions& options) {
    auto resolved = ResolveCommandLine(command_line);
    if (!resolved) return std::nullopt;
    SpawnPlan plan;
    if (!BuildPlan(resolved->argv, options, plan)) return std::nullopt;
    plan.program = resolved->program;
    return StartPlanned(plan, options);
}

bool IsRootOnlyFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    auto root_only = [](const std::string& folder) {
        struct stat info {};
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) {
            return false;
        }
        // Others may write to a sticky folder, but not rename what is root's.
        return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
    };
    if (!root_only("/")) return false;
    std::string at;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") return false;
        at += "/" + name;
        if (!root_only(at)) return false;
    }
    return true;
}

std::optional<pid_t> StartProgram(const std::vector<std::string>& argv,
                                  const StartOptions& options) {
    SpawnPlan plan;
    if (!BuildPlan(argv, options, plan)) return std::nullopt;
    return StartPlanned(plan, options);
}

std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string* output,
                              int timeout_ms, const StartOptions& options) {
    SpawnPlan plan;
    if (!BuildPlan(argv, options, plan)) return std::nullopt;
    int out_pipe[2] = {-1, -1};
    if (output != nullptr) {
        output->clear();
        if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
        plan.stdout_fd = out_pipe[1];
    }
    if (options.quiet) plan.null_fd = OpenNull();
    const auto pid = Spawn(plan);
    const int saved = errno;
    if (plan.null_fd >= 0) close(plan.null_fd);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (!pid) {
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        errno = saved;
        return std::nullopt;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    };
    bool timed_out = false;
    if (out_pipe[0] >= 0) {
        char buffer[4096];
        for (;;) {
            pollfd pfd{out_pipe[0], POLLIN, 0};
            const int ready = poll(&pfd, 1, remaining_ms());
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                timed_out = ready == 0;
                break;
            }
            const ssize_t n = read(out_pipe[0], buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output->append(buffer, static_cast<std::size_t>(n));
        }
        close(out_pipe[0]);
    }
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(*pid, &status, WNOHANG);
        if (r == *pid) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (timed_out || remaining_ms() == 0) {
            timed_out = true;
            kill(*pid, SIGKILL);
            while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timed_out || !WIFEXITED(status)) {
        errno = timed_out ? ETIMEDOUT : ECHILD;
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

namespace {
std::mutex shell_opener_mutex;
std::function<bool(const std::string&)> shell_opener;
}  // namespace

void SetShellOpenerForTesting(std::function<bool(const std::string&)> opener) {
    std::lock_guard lock(shell_opener_mutex);
    shell_opener = std::move(opener);
}

bool ShellOpen(const std::string& target) {
    {
        std::lock_guard lock(shell_opener_mutex);
        if (shell_opener) return shell_opener(target);
    }
    // A target that starts with '-' would be read as an option of xdg-open.
    if (target.empty() || target[0] == '-') {
        errno = EINVAL;
        return false;
    }
    StartOptions options;
    options.quiet = true;
    std::optional<SessionUser> user;
    if (geteuid() == 0) {
        user = FindSessionUser();
        // Root never opens an address of the service: the desktop's handler
        // is a browser, and a browser run as root is a root browser.
        if (!user) {
            errno = EPERM;
            return false;
        }
        options.as_user = &*user;
        if (IsDirectory(user->home)) options.working_directory = user->home;
    }
    return StartProgram({"xdg-open", target}, options).has_value();
}

std::vector<pid_t> FindProductProcesses(std::string_view name, const std::string& folder) {
    return ProcessesRunning(ProgramTarget(name, folder));
}

int EndProductProcesses(std::string_view name, const std::string& folder, bool all) {
    const std::string target = ProgramTarget(name, folder);
    std::vector<pid_t> pids = ProcessesRunning(target);
    std::erase(pids, getpid());
    if (!all && pids.size() > 1) pids.resize(1);
    if (pids.empty()) return 0;
    for (pid_t pid : pids) kill(pid, SIGTERM);
    std::vector<pid_t> left = pids;
    WaitGone(left, target, std::chrono::milliseconds(2000));
    for (pid_t pid : left) kill(pid, SIGKILL);
    WaitGone(left, target, std::chrono::milliseconds(1000));
    return static_cast<int>(pids.size() - left.size());
}

bool IsWow64() {
    if (sizeof(void*) != 4) return false;
    utsname info{};
    return uname(&info) == 0 && std::strcmp(info.machine, "x86_64") == 0;
}

void NameCurrentThread(const char* name) {
    char kept[16] = {};
    std::strncpy(kept, name, sizeof(kept) - 1);
    pthread_setname_np(pthread_self(), kept);
}

}  // namespace orvane::platform
