// The build's own programs installed into a fresh folder of a private
// machine, and the installed client started from there (offscreen): its
// window comes up and it keeps its files in the new folder, not the build's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "function/installation.h"
#include "function/operations.h"
#include "function/progress_report.h"
#include "install_support.h"
#include "platform/files.h"
#include "platform/folder_switch.h"
#include "platform/text.h"
#include "recording_host.h"

namespace orvane::function {
namespace {

namespace fs = std::filesystem;
using platform::test::ScopedEnv;
using platform::test::TempDir;

TEST(InstalledClient, StartsFromTheFreshFolder) {
    if (!platform::IsExecutableFile(std::string(ORVANE_BIN_DIR) + "/orvane-install")) {
        GTEST_SKIP() << "the installer is not built beside the client";
    }
    test::PrivateMachine machine(ORVANE_BIN_DIR);
    // Nobody to hand the client to: it runs as we do, on the screen we have.
    ScopedEnv sudo_user("SUDO_USER", std::nullopt);
    ScopedEnv pkexec_uid("PKEXEC_UID", std::nullopt);
    ScopedEnv platform_plugin("QT_QPA_PLATFORM", "offscreen");
    TempDir runtime;  // private (0700): the client's instance lock goes there
    ScopedEnv runtime_folder("XDG_RUNTIME_DIR", runtime.path());

    const std::string folder = machine.Path("/opt/orvane");
    test::RecordingHost host;
    AttachHost(host.host());
    int window = 0;
    Install(&window, u"orvane", u"orvane", platform::Utf8ToUtf16(folder), u"orvane游戏加速器",
            u"8.0.0", 596, u"发行商");
    ASSERT_TRUE(host.WaitForEnd(std::chrono::minutes(3)));
    AttachHost(nullptr);
    ASSERT_EQ(host.End().outcome, kOutcomeSuccess) << host.End().text;
    for (const char* name : {"orvane-client", "libfunction.so", "orvane-install",
                             "orvane/ui_main.xml", "orvane_install/ui_install.xml",
                             "deployment.json", "installation.json"}) {
        EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    }
    EXPECT_FALSE(fs::exists(folder + "/orvane-devservice")) << "a build tool is no part of it";

    const int pid = AfterInstall();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::ReadSymlink("/proc/" + std::to_string(pid) + "/exe").value_or(""),
              folder + "/orvane-client");
    // Its main window came up (it holds the instance name), and it keeps
    // its log in its own folder, the new one.
    EXPECT_TRUE(platform::test::WaitFor(
        [&] { return fs::exists(runtime.File("ui_orvane_main_abcxyz.sock")); },
        std::chrono::seconds(90)));
    EXPECT_TRUE(platform::test::WaitFor([&] { return fs::exists(folder + "/client.log"); },
                                        std::chrono::seconds(90)));
    kill(pid, SIGTERM);
    EXPECT_TRUE(platform::test::WaitFor(
        [&] { return !fs::exists("/proc/" + std::to_string(pid)); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace orvane::function
