// A client core started from an installed (read-only) program folder keeps
// the user's files in the per-user folders.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "accel/route_manager.h"
#include "app/client_core.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/platform_test_util.h"
#include "service/client_configuration.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

using platform::test::ScopedEnv;
using platform::test::TempDir;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

bool Contains(const std::string& path, const std::string& text) {
    return TempDir::ReadFile(path).find(text) != std::string::npos;
}

int Fail(int code, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return code;
}

// The core is one per process and root writes anywhere: each case runs in a
// child, as an ordinary user when the test runs as root.
int RunClientInChild(const std::function<int()>& body) {
    return platform::test::RunInChild([&] {
        if (geteuid() == 0) {
            if (!platform::test::BecomeNobody()) return 100;
            // Sanitizers read /proc/self, which a user change locks.
            prctl(PR_SET_DUMPABLE, 1);
        }
        return body();
    });
}

class ClientCoreUserFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chmod(root_.path().c_str(), 0755);
        // The installed product: its files, and a folder nobody may write to.
        root_.Write("program/oem_file_name.ini", "");
        chmod(program().c_str(), 0555);
        ASSERT_EQ(mkdir(root_.File("user").c_str(), 0777), 0);
        chmod(root_.File("user").c_str(), 0777);
        root_.Write("user/a_file", "x", 0666);
    }
    void TearDown() override { chmod(program().c_str(), 0755); }

    std::string program() const { return root_.File("program"); }
    std::string user(const std::string& name) const { return root_.File("user/" + name); }

    // Starts the core as the client does, writes a log line and shuts down,
    // which saves the settings.
    static void RunClient(const std::string& program_folder) {
        test::RecordingView view;
        ClientCore& core = ClientCore::Instance();
        core.Prepare(program_folder);
        Settings::Instance().LoadSettings(program_folder);
        Settings::Instance().set_username("installed-user");
        LogToFile("client started from the installed folder");
        view.Pump();
        core.Shutdown();
        view.Pump();
    }

    TempDir root_;
};

TEST_F(ClientCoreUserFoldersTest, SettingsLogAndCachesGoToTheXdgFolders) {
    EXPECT_EQ(RunClientInChild([&] {
                  const ScopedEnv home("HOME", user("home"));
                  const ScopedEnv config("XDG_CONFIG_HOME", user("config"));
                  const ScopedEnv state("XDG_STATE_HOME", user("state"));
                  const ScopedEnv cache("XDG_CACHE_HOME", user("cache"));
                  RunClient(program());

                  const std::string ini = user("config/orvane/orvane.ini");
                  if (!Contains(ini, "\"installed-user\"")) return Fail(1, "no settings in " + ini);
                  if (ModeOf(ini) != 0600) return Fail(2, "settings file mode");
                  const std::string log = user("state/orvane/client.log");
                  if (!Contains(log, "client started from the installed folder")) {
                      return Fail(3, "no log line in " + log);
                  }
                  for (const char* folder : {"config/orvane", "state/orvane", "cache/orvane"}) {
                      if (ModeOf(user(folder)) != 0700)
                          return Fail(4, std::string(folder) + " mode");
                  }
                  if (RouteCachePath(program(), 7) != user("cache/orvane/route/7")) {
                      return Fail(5, "route cache in " + RouteCachePath(program(), 7));
                  }
                  if (BannerFolder(program()) != user("cache/orvane/banner")) {
                      return Fail(6, "banners in " + BannerFolder(program()));
                  }
                  if (std::filesystem::exists(user("home"))) return Fail(7, "HOME was used");
                  return 0;
              }),
              0);
    // Nothing was (or could be) written beside the program.
    EXPECT_FALSE(std::filesystem::exists(root_.File("program/orvane.ini")));
    EXPECT_FALSE(std::filesystem::exists(root_.File("program/client.log")));
}

TEST_F(ClientCoreUserFoldersTest, UnusableSettingsFolderIsLoggedAndTheRestStillMoves) {
    EXPECT_EQ(RunClientInChild([&] {
                  const ScopedEnv home("HOME", std::nullopt);
                  const ScopedEnv config("XDG_CONFIG_HOME", user("a_file/config"));
                  const ScopedEnv state("XDG_STATE_HOME", user("state"));
                  const ScopedEnv cache("XDG_CACHE_HOME", user("cache"));
                  RunClient(program());

                  const std::string log = user("state/orvane/client.log");
                  const std::string text = TempDir::ReadFile(log);
                  if (text.find(user("a_file/config/orvane")) == std::string::npos ||
                      text.find("orvane.ini") == std::string::npos) {
                      return Fail(1, "the log does not say why: " + text);
                  }
                  if (!Contains(log, "client started from the installed folder")) {
                      return Fail(2, "no log line in " + log);
                  }
                  return 0;
              }),
              0);
    // The settings stayed with the read-only program folder: not saved, and
    // not scattered anywhere else.
    EXPECT_FALSE(std::filesystem::exists(root_.File("program/orvane.ini")));
    EXPECT_FALSE(std::filesystem::exists(root_.File("user/config")));
}

}  // namespace
}  // namespace orvane
