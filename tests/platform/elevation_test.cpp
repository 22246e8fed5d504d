// What goes along when the installer runs itself again as root: the
// desktop's screen, bus and language, never what could change what root's
// process loads or runs.
#include "platform/elevation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_test_util.h"

namespace orvane::platform {
namespace {

using test::TempDir;

// ElevationCommand builds kPkexec, kEnv, the kept variables, the program and its arguments. The
// kept variables come in a fixed order, not the order of the input: here LANG follows
// DBUS_SESSION_BUS_ADDRESS although it comes first in the input.
TEST(Elevation, OnlyTheDesktopsVariablesGoAlong) {
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        bool home_has_cookie;
        std::vector<std::string> passed;  // between env and the program
        std::string program = "/opt/orvane/orvane-install";
        // A refused case expects an empty command.
        bool refused = false;
    };
    const Case cases[] = {
        {"an X desktop",
         {"DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth_a", "LANG=zh_CN.UTF-8",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "HOME=/home/alice"},
         false,
         {"DISPLAY=:0", "XAUTHORITY=/run/user/1000/xauth_a",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "LANG=zh_CN.UTF-8"}},
        {"what would change root's programs stays",
         {"DISPLAY=:1", "PATH=/home/alice/bin", "LD_PRELOAD=/home/alice/x.so",
          "LD_LIBRARY_PATH=/home/alice/lib", "QT_PLUGIN_PATH=/home/alice/plugins",
          "PYTHONPATH=/x", "IFS=x", "SHELL=/bin/bash"},
         false,
         {"DISPLAY=:1"}},
        {"a value with a line break stays",
         {"DISPLAY=:0\nLD_PRELOAD=/x.so", "WAYLAND_DISPLAY=wayland-0",
          "XDG_RUNTIME_DIR=/run/user/1000"},
         false,
         {"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"}},
        {"the cookie in the home",
         {"DISPLAY=:0"}, true, {"DISPLAY=:0", "XAUTHORITY=<home>/.Xauthority"}},
        {"no screen, no cookie", {"LANG=C.UTF-8"}, true, {"LANG=C.UTF-8"}},
        {"nothing", {}, false, {}},
        // env would take the path as a variable and run "--uninstall".
        {"a program path with '='", {"DISPLAY=:0"}, false, {}, "/home/alice/a=b/orvane-install",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        // With DISPLAY set and no XAUTHORITY, a cookie file in the home gives
        // XAUTHORITY=<home>/.Xauthority. Without DISPLAY the cookie is not passed.
        if (c.home_has_cookie) std::ofstream(home.File(".Xauthority")) << "cookie";
        std::vector<std::string> expected = {kPkexec, kEnv};
        // The entry is taken by value, so that replacing the placeholder leaves the case
        // unchanged.
        for (std::string entry : c.passed) {
            const auto at = entry.find("<home>");
            // 6 is the length of "<home>".
            if (at != std::string::npos) entry.replace(at, 6, home.path());
            expected.push_back(entry);
        }
        expected.push_back(c.program);
        expected.push_back("--uninstall");
        // An '=' in the program path makes env read it as a variable, so the whole command is
        // refused.
        if (c.refused) expected.clear();
        EXPECT_EQ(ElevationCommand(c.program, {"--uninstall"}, c.environment, home.path()),
                  expected);
    }
}

}  // namespace
}  // namespace orvane::platform
