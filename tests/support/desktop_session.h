// A private desktop for journey tests: an Xvfb display, a D-Bus session bus,
// the accessibility bus and, when asked, a tray host. Programs started in it
// are real X11 programs whose widgets a test finds and drives over AT-SPI
// (tests/support/atspi.py).
//
//   test::DesktopSession desktop({.tray = true});
//   if (!desktop.Start()) GTEST_SKIP() << desktop.SkipReason();
//   auto program = desktop.Launch({"/path/to/orvane"});
//   auto found = desktop.Run({desktop.AtspiScript(), "press", "orvane", "@ID_Btn_Login"});
//   EXPECT_EQ(found.exit_code, 0) << found.output;
//   EXPECT_TRUE(program->WaitForOutput("logged in", 20000));
//   desktop.Screenshot("/tmp/after_login.png");   // on failure, for a look
//
// Start() returns false and SkipReason() says why when Xvfb, dbus-daemon,
// dbus-send, at-spi-bus-launcher or python3-pyatspi (with a tray: trayer,
// xdotool) is missing or does not come up; a test then skips.
// Everything started (the desktop and each launched program) is ended by
// the destructor, also when the test failed halfway. Programs are ended by
// their own process group, never by name.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

// A program started in the session; its standard output and error go to a
// file that the test can read while it runs.
class SessionProgram {
  public:
    SessionProgram(pid_t pid, std::string output_file);
    ~SessionProgram();  // ends it (SIGTERM, then SIGKILL) and removes the file
    SessionProgram(const SessionProgram&) = delete;
    SessionProgram& operator=(const SessionProgram&) = delete;

    pid_t pid() const { return pid_; }
    // What it printed so far.
    std::string Output() const;
    // True once the output contains text; false after timeout_ms.
    bool WaitForOutput(const std::string& text, int timeout_ms) const;
    // True while it runs.
    bool Running();
    // Waits up to timeout_ms for it to end; its exit code, or -1 when it
    // still runs or died from a signal.
    int Wait(int timeout_ms);
    void Stop();

  private:
    pid_t pid_;
    std::string output_file_;
    bool reaped_ = false;
    int status_ = 0;
};

struct CommandResult {
    int exit_code = -1;  // -1: could not start, timed out or killed
    std::string output;  // standard output
    std::string errors;  // standard error
};

class DesktopSession {
  public:
    struct Options {
        bool tray = false;  // start a tray host (trayer)
        int width = 1024;
        int height = 768;
    };

    DesktopSession();
    explicit DesktopSession(Options options);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Brings the session up; false (see SkipReason) when it cannot.
    bool Start();
    const std::string& SkipReason() const { return skip_reason_; }
    // Ends everything it started. The destructor calls it.
    void Stop();

    // ":N"
    const std::string& Display() const { return display_; }
    const std::string& BusAddress() const { return bus_address_; }
    // What a program of the session runs with ("NAME=value"): the caller's
    // environment with the display, the bus and accessibility switched on.
    std::vector<std::string> Environment() const;

    // Starts argv[0] (a path, or a name searched on PATH) in the session.
    // Null when it cannot be started.
    std::unique_ptr<SessionProgram> Launch(const std::vector<std::string>& argv);
    // Runs a command in the session and waits up to timeout_ms for it.
    CommandResult Run(const std::vector<std::string>& argv, int timeout_ms = 30000);
    // The driver script for the accessibility bus (tests/support/atspi.py).
    static std::string AtspiScript();

    // A PNG of the whole screen (ImageMagick's import). False on failure.
    bool Screenshot(const std::string& png_file);

  private:
    bool StartXvfb();
    bool StartBus();
    bool StartAccessibilityBus();
    bool StartTray();
    bool Fail(std::string reason);

    Options options_;
    std::string skip_reason_;
    std::string display_;
    std::string bus_address_;
    std::string work_folder_;
    std::vector<pid_t> started_;  // in start order; each leads its own group
};

}  // namespace orvane::test
