// Processes: command lines, starting programs, opening documents, ending
// programs by name.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// Splits a command line by the Windows quoting rules (the C runtime's argv
// rules): blanks and tabs separate arguments outside quotes; 2n backslashes
// before a quote give n backslashes and a quote toggles quoting; 2n+1
// backslashes before a quote give n backslashes and a literal quote; other
// backslashes are literal; "" inside quotes gives a literal quote. The first
// argument (the program) follows the simpler rule of the program name: it ends
// at the next quote when it starts with one, else at the first blank or tab.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// For an unquoted program path with blanks ("/opt/My Game/game bin -x"):
// tries the left-to-right prefixes that end at a blank ("/opt/My",
// "/opt/My Game/game", "/opt/My Game/game bin") and returns the first that
// names an executable regular file, with the rest of the line as its
// arguments (split as above). A quoted or blank-free program is taken as it
// stands (relative names are looked up on PATH).
struct ResolvedCommand {
    std::string program;            // absolute path of the program found
    std::vector<std::string> argv;  // argv[0] is the program as written
};
std::optional<ResolvedCommand> ResolveCommandLine(std::string_view command_line);

struct SessionUser;

struct StartOptions {
    // Empty: inherit. Otherwise the working directory of the new process.
    std::string working_directory;
    // Run as this user (uid, gid, supplementary groups, HOME, USER,
    // XDG_RUNTIME_DIR, DISPLAY/WAYLAND_DISPLAY kept). Null: as ourselves.
    const SessionUser* as_user = nullptr;
    // Standard output/error to /dev/null instead of inherited.
    bool quiet = false;
    // When >= 0: standard output and error both go to this descriptor (the
    // write end of a pipe the caller reads, say). Wins over quiet.
    int output_fd = -1;
    // Not empty: the program gets a mount namespace of its own in which this
    // folder is bound over /run (and so /var/run). Whatever it keeps under
    // /run (a PID file at a fixed path, sockets) lands in the folder, and it
    // sees nothing of the machine's /run. Needs CAP_SYS_ADMIN.
    std::string private_run_folder;
    // When >= 0: handed to the program as its descriptor 3, the only one it
    // gets beyond the standard three (a pipe it reads a secret from, say).
    int pass_fd = -1;
    // A window for the person at the desktop. Started by root without
    // as_user, it runs as the session user when there is one (it needs no
    // rights), else as root keeping what reaches the desktop: DISPLAY,
    // WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
    // QT_QPA_PLATFORM, LANG, LC_ALL.
    bool desktop_program = false;
    // With desktop_program: a window that needs this process's own rights
    // (the updater replacing the program folder). Started by root it stays
    // root, keeping what reaches the desktop as above.
    bool keep_own_user = false;
};

// Programs named without a folder are looked for on PATH; by a root process
// only in the system's folders, since the PATH it inherited may be a user's
// (tests put a folder of doubles first with ORVANE_TEST_PROGRAM_FOLDER,
// taken only when IsRootOnlyFolder says so). A root process's children get
// the system's PATH as their whole environment, with the ORVANE_TEST_
// variables of test doubles, unless they run as a session user.

// Whether only root can change what the folder holds: an absolute path
// whose every folder, from "/" down, is a real folder (no link) owned by
// root and writable by nobody else, or sticky like /tmp.
bool IsRootOnlyFolder(const std::string& path);

// Starts the command line without a shell. Returns the new pid, or nullopt
// (errno kept) when no program was found or it could not be started. Does
// not wait; the child is reaped in the background.
std::optional<pid_t> StartProcess(std::string_view command_line, const StartOptions& options = {});
// Same, from an argument vector whose first element is the program path.
std::optional<pid_t> StartProgram(const std::vector<std::string>& argv,
                                  const StartOptions& options = {});

// Runs the program (argv as for StartProgram) and waits for it, at most
// timeout_ms; then it is killed. Its standard output goes into *output when
// given. Returns the exit status, or nullopt (errno set) when it could not be
// started, ended by a signal or ran out of time.
std::optional<int> RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                              int timeout_ms = 10000, const StartOptions& options = {});

// Opens a document or address with the desktop's handler (xdg-open), as the
// session user when the process runs as root and one is found. True when
// xdg-open was started. A target starting with '-' is refused: xdg-open
// would read it as an option. As root with no session user found nothing is
// opened (EPERM).
bool ShellOpen(const std::string& target);
// Tests: every ShellOpen goes to opener instead (null: xdg-open again).
void SetShellOpenerForTesting(std::function<bool(const std::string&)> opener);

// Process ids whose program file is `name` inside `folder` (checked through
// /proc/<pid>/exe, so a program of the same name elsewhere is never matched).
// A documented "X.exe" name matches the program "X".
std::vector<pid_t> FindProductProcesses(std::string_view name, const std::string& folder);
// Ends the first (all = false) or every matching process (SIGTERM, then
// SIGKILL after a short grace time). Returns how many were ended.
int EndProductProcesses(std::string_view name, const std::string& folder, bool all);

// True only for a 32-bit build running on a 64-bit kernel.
bool IsWow64();

// Names the calling thread as the system's tools show it (top, ps -L,
// /proc/<pid>/task/<tid>/comm); the first 15 bytes are kept.
void NameCurrentThread(const char* name);

}  // namespace orvane::platform
