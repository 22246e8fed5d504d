/*
 * Builds a headless desktop for tests: an Xvfb display, a session D-Bus, the accessibility bus
 * launcher and, when asked, a tray host, then launches programs in it or runs commands there and
 * collects their output. Start takes the steps in a fixed order because each one needs what the
 * earlier ones made: the bus gets DISPLAY, and the launcher and later programs get the whole
 * Environment. Every child leads its own process group and is recorded in started_, so Stop can
 * end each group in reverse order. Any failed step goes through Fail, which records the reason and
 * tears everything down. SessionProgram wraps one spawned pid and its output file, reaps the pid
 * and deletes the file when it goes.
 */
#include "support/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/elevation.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccessibilityLauncher = "/usr/libexec/at-spi-bus-launcher";
// The descriptor a child writes its display number or bus address to.
constexpr int kReportFd = 3;

// A name that contains '/' is checked as it stands; otherwise each PATH folder is tried in turn,
// falling back to "/usr/bin:/bin" when PATH is unset. Empty entries such as the middle of "a::b"
// are skipped, so the current folder is never searched.
bool OnPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, because the
// failed stream yields nothing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ends a process group we started: politely first.
void EndGroup(pid_t pid, int* status_out = nullptr) {
    // Without this guard, a pid of 0 would turn kill(-pid) into kill(0), which signals the
    // caller's own group.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    for (;;) {
        // Polls every 20 ms for up to 5 s. ECHILD means the pid was already reaped elsewhere, for
        // instance by SessionProgram::Running, so there is nothing left to wait for.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) break;
        if (Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever else the group left behind (a bus the launcher forked).
    kill(-pid, SIGKILL);
    // Holds the wait status. It stays 0 when the child had already been reaped before this call.
    if (status_out != nullptr) *status_out = status;
}

// pid stays -1 whenever the spawn or its pipe could not be made.
struct Spawned {
    pid_t pid = -1;
    int report_fd = -1;  // read end of the report pipe, when asked for
};

// Starts argv in its own process group with env; standard output and error
// to the files given ("" = /dev/null); optionally a pipe on kReportFd.
Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& out_file, const std::string& err_file, bool report_pipe) {
    Spawned result;
    if (argv.empty()) return result;
    int pipe_fds[2] = {-1, -1};
    // Both ends are close-on-exec so they do not leak into other children; the dup2 onto kReportFd
    // gives the child a copy without that flag.
    if (report_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is /dev/null, so it can never block reading from the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // When one file takes both streams, stderr is a dup of stdout. Two separate O_TRUNC opens
    // would each have their own offset and overwrite each other's text.
    if (!err_file.empty() && err_file == out_file) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2,
                                         err_file.empty() ? "/dev/null" : err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (report_pipe) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kReportFd);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With a process group of 0 the child leads a new group whose id equals its pid, which is what
    // EndGroup's kill(-pid) relies on. The empty mask keeps the caller's blocked signals, SIGTERM
    // among them, from being inherited.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops its write end, so ReadLine sees end of file once the child closes its own
    // copy or exits.
    if (report_pipe) close(pipe_fds[1]);
    if (rc != 0) {
        if (report_pipe) close(pipe_fds[0]);
        return result;
    }
    result.pid = pid;
    result.report_fd = report_pipe ? pipe_fds[0] : -1;
    return result;
}

// The first line written to fd, waiting up to timeout_ms.
std::string ReadLine(int fd, int timeout_ms) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

// Replaces the first entry that starts with "name=", or appends one if none does. Because the
// prefix includes '=', asking for DISPLAY does not touch an entry named DISPLAYX.
void SetVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    for (std::string& entry : env) {
        if (entry.rfind(prefix, 0) == 0) {
            entry = prefix + value;
            return;
        }
    }
    env.push_back(prefix + value);
}

// done is checked before the clock, so a condition that already holds returns true even with a
// zero timeout. Checks come 100 ms apart, so the wait can run past the deadline by one sleep plus
// one check.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

SessionProgram::SessionProgram(pid_t pid, std::string output_file)
    : pid_(pid), output_file_(std::move(output_file)) {}

// Ends the program's whole group if it still runs, then deletes its output file.
SessionProgram::~SessionProgram() {
    Stop();
    std::remove(output_file_.c_str());
}

std::string SessionProgram::Output() const { return ReadFile(output_file_); }

bool SessionProgram::WaitForOutput(const std::string& text, int timeout_ms) const {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeout_ms);
}

// Once reaped the answer stays false, and status_ keeps the exit status for Wait.
bool SessionProgram::Running() {
    if (reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

// Returns -1 both when the program is still running at the timeout, where it is left running, and
// when it died from a signal.
int SessionProgram::Wait(int timeout_ms) {
    WaitUntil([&] { return !Running(); }, timeout_ms);
    if (!reaped_ || !WIFEXITED(status_)) return -1;
    return WEXITSTATUS(status_);
}

// Kills the whole group, not just the pid, then reaps it and keeps its status.
void SessionProgram::Stop() {
    if (reaped_) return;
    EndGroup(pid_, &status_);
    reaped_ = true;
}

// ---------------------------------------------------------------------------

DesktopSession::DesktopSession() : DesktopSession(Options{}) {}

DesktopSession::DesktopSession(Options options) : options_(options) {}

DesktopSession::~DesktopSession() { Stop(); }

// Always returns false, so each start step can end with return Fail(...).
bool DesktopSession::Fail(std::string reason) {
    skip_reason_ = std::move(reason);
    Stop();
    return false;
}

bool DesktopSession::Start() {
    for (const char* tool : {"Xvfb", "dbus-daemon", kAccessibilityLauncher}) {
        if (!OnPath(tool)) return Fail(std::string(tool) + " is not installed");
    }
    if (!OnPath("dbus-send")) return Fail("dbus-send is not installed");
    if (options_.tray && !OnPath("trayer")) return Fail("trayer is not installed");
    if (options_.tray && !OnPath("xdotool")) return Fail("xdotool is not installed");
    // mkdtemp replaces the XXXXXX in pattern itself, which then holds the folder's path.
    char pattern[] = "/tmp/orvane-desktop-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail("cannot make a work folder");
    work_folder_ = pattern;
    // A step that fails has already called Fail, so there is nothing more to stop here.
    if (!StartXvfb() || !StartBus() || !StartAccessibilityBus()) return false;
    if (options_.tray && !StartTray()) return false;
    // Run starts python with Environment(), so this check can only come after the buses are up.
    if (Run({"/usr/bin/python3", "-c", "import pyatspi"}, 30000).exit_code != 0) {
        return Fail("python3-pyatspi is not installed");
    }
    return true;
}

bool DesktopSession::StartXvfb() {
    const std::string screen =
        std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    // With -displayfd, Xvfb picks a free display number and writes it as one line to kReportFd;
    // ReadLine then turns, say, "99" into ":99".
    Spawned xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(kReportFd), "-screen", "0", screen,
                          "-nolisten", "tcp", "-noreset"},
                         platform::CurrentEnvironment(), "", work_folder_ + "/xvfb.log", true);
    if (xvfb.pid < 0) return Fail("Xvfb does not start");
    started_.push_back(xvfb.pid);
    const std::string number = ReadLine(xvfb.report_fd, 30000);
    close(xvfb.report_fd);
    if (number.empty())
        return Fail("Xvfb gave no display: " + ReadFile(work_folder_ + "/xvfb.log"));
    display_ = ":" + number;
    return true;
}

bool DesktopSession::StartBus() {
    std::vector<std::string> env = platform::CurrentEnvironment();
    SetVariable(env, "DISPLAY", display_);
    // dbus-daemon writes its address as one line to kReportFd, which becomes
    // DBUS_SESSION_BUS_ADDRESS in Environment.
    Spawned bus = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--print-address=" + std::to_string(kReportFd)},
                        env, "", work_folder_ + "/dbus.log", true);
    if (bus.pid < 0) return Fail("dbus-daemon does not start");
    started_.push_back(bus.pid);
    bus_address_ = ReadLine(bus.report_fd, 30000);
    close(bus.report_fd);
    if (bus_address_.empty()) {
        return Fail("dbus-daemon gave no address: " + ReadFile(work_folder_ + "/dbus.log"));
    }
    return true;
}

bool DesktopSession::StartAccessibilityBus() {
    // The launcher names its bus socket after the display number inside the
    // runtime folder; two sessions at once (one in a namespace with a
    // display of the same number) must not share that folder, or the first
    // to end takes the other's bus with it.
    const std::string runtime = work_folder_ + "/runtime";
    if (mkdir(runtime.c_str(), 0700) != 0) return Fail("cannot make the runtime folder");
    // Environment() needs display_ and bus_address_, so this step has to come after StartXvfb and
    // StartBus.
    std::vector<std::string> env = Environment();
    SetVariable(env, "XDG_RUNTIME_DIR", runtime);
    Spawned launcher = Spawn({kAccessibilityLauncher, "--launch-immediately"}, env, "",
                             work_folder_ + "/atspi.log", false);
    if (launcher.pid < 0) return Fail("at-spi-bus-launcher does not start");
    started_.push_back(launcher.pid);
    // Up once the session bus can tell the accessibility bus's address.
    const bool up = WaitUntil(
        [&] {
            // Each try may take up to 5 s, inside the 30 s limit of the whole wait.
            const CommandResult asked =
                Run({"dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                     "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                    5000);
            return asked.exit_code == 0 && asked.output.find("unix:") != std::string::npos;
        },
        30000);
    if (!up)
        return Fail("the accessibility bus does not come up: " +
                    ReadFile(work_folder_ + "/atspi.log"));
    return true;
}

bool DesktopSession::StartTray() {
    Spawned tray = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                          "--height", "24", "--SetDockType", "true", "--transparent", "false"},
                         Environment(), "", work_folder_ + "/trayer.log", false);
    if (tray.pid < 0) return Fail("trayer does not start");
    started_.push_back(tray.pid);
    // The host is there once its panel window is mapped.
    const bool up = WaitUntil(
        [&] {
            const CommandResult found =
                Run({"xdotool", "search", "--onlyvisible", "--class", "trayer"}, 5000);
            return found.exit_code == 0 && !found.output.empty();
        },
        30000);
    if (!up) return Fail("trayer does not come up: " + ReadFile(work_folder_ + "/trayer.log"));
    return true;
}

// A second call does nothing, because started_ and work_folder_ are both cleared; Fail and the
// destructor both call this.
void DesktopSession::Stop() {
    // Last started first: the tray and buses before the display.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) EndGroup(*it);
    started_.clear();
    if (!work_folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(work_folder_, ignored);
        work_folder_.clear();
    }
}

// Passes on the caller's environment, pointed at this session's display and bus, with the Qt and
// GTK accessibility switches turned on.
std::vector<std::string> DesktopSession::Environment() const {
    std::vector<std::string> env = platform::CurrentEnvironment();
    SetVariable(env, "DISPLAY", display_);
    SetVariable(env, "DBUS_SESSION_BUS_ADDRESS", bus_address_);
    SetVariable(env, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    SetVariable(env, "QT_ACCESSIBILITY", "1");
    SetVariable(env, "NO_AT_BRIDGE", "0");
    SetVariable(env, "QT_QPA_PLATFORM", "xcb");
    return env;
}

std::unique_ptr<SessionProgram> DesktopSession::Launch(const std::vector<std::string>& argv) {
    // Returns nullptr unless Start got as far as making the display.
    if (display_.empty() || work_folder_.empty()) return nullptr;
    // The counter is shared by every session, so file names never repeat within one work folder.
    static int launched = 0;
    const std::string output = work_folder_ + "/program" + std::to_string(++launched) + ".out";
    // Both streams into one file: opened once, shared through the dup.
    std::vector<std::string> env = Environment();
    // In a sanitizer build the program's exit must stay an exit: the system
    // libraries a desktop program loads (X, GL, the accessibility bridge)
    // unload at its end, and what they still held then counts as leaked
    // without a name to suppress it by; the suites check our own leaks.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        // Added after the caller's own options, so it takes precedence over any detect_leaks set
        // earlier.
        SetVariable(env, "ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
    }
    Spawned program = Spawn(argv, env, output, output, false);
    if (program.pid < 0) return nullptr;
    return std::make_unique<SessionProgram>(program.pid, output);
}

// Returns a default CommandResult when there is no work folder or the spawn fails; exit_code
// follows SessionProgram::Wait.
CommandResult DesktopSession::Run(const std::vector<std::string>& argv, int timeout_ms) {
    CommandResult result;
    if (work_folder_.empty()) return result;
    static int runs = 0;
    const std::string base = work_folder_ + "/run" + std::to_string(++runs);
    Spawned command = Spawn(argv, Environment(), base + ".out", base + ".err", false);
    if (command.pid < 0) return result;
    // When waiter goes out of scope, it kills the command's group if it outlived the timeout and
    // deletes the .out file.
    SessionProgram waiter(command.pid, base + ".out");
    result.exit_code = waiter.Wait(timeout_ms);
    result.output = waiter.Output();
    result.errors = ReadFile(base + ".err");
    std::remove((base + ".err").c_str());
    return result;
}

// Built from __FILE__ at compile time: atspi.py sitting next to this source file.
std::string DesktopSession::AtspiScript() {
    return (std::filesystem::path(__FILE__).parent_path() / "atspi.py").string();
}

bool DesktopSession::Screenshot(const std::string& png_file) {
    if (display_.empty()) return false;
    // Uses ImageMagick's import to capture the root window, that is the whole display.
    return Run({"import", "-window", "root", png_file}, 30000).exit_code == 0;
}

}  // namespace orvane::test
