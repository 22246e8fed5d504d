// `bash scripts/run` through sudo by a desktop user: on a private Xvfb
// display, with SUDO_USER naming a user made for the test, the window
// process runs as that user with a clean environment, the network helper
// as root on the build's socket, and Ctrl+C (SIGINT to the run's process
// group) ends both. Needs root (it makes the user); skips without it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.h"

extern char** environ;

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs argv (no shell) and returns its exit code, -1 when it did not end.
int RunCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A system user that lives as long as the test, with a home of its own.
class TestUser {
  public:
    TestUser() {
        char pattern[] = "/tmp/orvane_run_user_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder_ = pattern;
        chmod(folder_.c_str(), 0755);
        home_ = folder_ + "/home";
        name_ = "orvrun" + std::to_string(getpid());
        if (RunCommand({"useradd", "--system", "--no-create-home", "--home-dir", home_, "--shell",
                        "/usr/sbin/nologin", "--user-group", name_}) != 0) {
            return;
        }
        made_ = true;
        const passwd* entry = getpwnam(name_.c_str());
        if (entry == nullptr) return;
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        mkdir(home_.c_str(), 0700);
        if (chown(home_.c_str(), uid_, gid_) != 0) uid_ = 0;
    }
    ~TestUser() {
        // --user-group: userdel takes the user's own group with it.
        if (made_) RunCommand({"userdel", name_});
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    bool ok() const { return made_ && uid_ != 0; }
    const std::string& name() const { return name_; }
    const std::string& home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    std::string folder_;
    std::string home_;
    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

std::string ProgramName(pid_t pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

pid_t ProcessGroupOf(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    pid_t group = -1;
    rest >> state >> parent >> group;
    return group;
}

// The process of the group whose program file has that name, or 0.
pid_t FindInGroup(pid_t group, const std::string& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (ProcessGroupOf(pid) == group && ProgramName(pid) == program) return pid;
    }
    return 0;
}

// The four ids (real, effective, saved, file system) of a "Uid:" or "Gid:"
// line of /proc/<pid>/status.
std::vector<unsigned> StatusIds(pid_t pid, const std::string& key) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::vector<unsigned> ids;
        for (unsigned id; fields >> id;) ids.push_back(id);
        return ids;
    }
    return {};
}

std::vector<std::string> Environment(pid_t pid) {
    const std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
        entries.push_back(raw.substr(start, end - start));
    }
    return entries;
}

bool Has(const std::vector<std::string>& entries, const std::string& entry) {
    for (const std::string& e : entries) {
        if (e == entry) return true;
    }
    return false;
}

bool HasName(const std::vector<std::string>& entries, const std::string& name) {
    for (const std::string& e : entries) {
        if (e.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

// Still this very program: its pid not gone nor taken by another.
bool Alive(pid_t pid, const std::string& program) {
    return kill(pid, 0) == 0 && ProgramName(pid) == program;
}

template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::vector<std::string> AsUser(const TestUser& user, std::vector<std::string> argv) {
    std::vector<std::string> full = {"setpriv",
                                     "--reuid",
                                     std::to_string(user.uid()),
                                     "--regid",
                                     std::to_string(user.gid()),
                                     "--init-groups",
                                     "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

TEST(RunScript, StartsTheWindowAsTheSudoUserAndTheHelperAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a user and runs scripts/run";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"}) {
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    TestUser user;
    ASSERT_TRUE(user.ok()) << "cannot make the test user";
    DesktopSession desktop;
    if (!desktop.Start()) GTEST_SKIP() << desktop.SkipReason();

    const std::string build = ORVANE_BUILD_DIR;
    const std::string socket = build + "/run/netd/netd.sock";
    // Scripts/run keeps nothing of root's environment for the client but
    // the session's: this must not reach it.
    const std::string root_only = "ORVANE_RUN_TEST_ROOT_ONLY=1";
    auto run = desktop.Launch({"env", "SUDO_USER=" + user.name(), "ORVANE_BUILD_DIR=" + build,
                               "ORVANE_RUN_NODE=0", root_only, "bash",
                               std::string(ORVANE_SOURCE_DIR) + "/scripts/run"});
    ASSERT_NE(run, nullptr);
    const pid_t group = run->pid();

    // The run sets up, configures and builds first: a rebuild may take long.
    pid_t client = 0;
    pid_t helper = 0;
    const bool started = WaitFor(
        [&] {
            if (client == 0) client = FindInGroup(group, "orvane-client");
            if (helper == 0) helper = FindInGroup(group, "orvane-netd");
            return (client != 0 && helper != 0) || !run->Running();
        },
        std::chrono::seconds(1200));
    ASSERT_TRUE(started) << run->Output();
    ASSERT_NE(client, 0) << run->Output();
    ASSERT_NE(helper, 0) << run->Output();

    const std::vector<unsigned> user_ids(4, user.uid());
    const std::vector<unsigned> user_groups(4, user.gid());
    const std::vector<unsigned> root_ids(4, 0);
    EXPECT_EQ(StatusIds(client, "Uid"), user_ids);
    EXPECT_EQ(StatusIds(client, "Gid"), user_groups);
    EXPECT_EQ(StatusIds(helper, "Uid"), root_ids);

    const std::vector<std::string> env = Environment(client);
    EXPECT_TRUE(Has(env, "HOME=" + user.home()));
    EXPECT_TRUE(Has(env, "USER=" + user.name()));
    EXPECT_TRUE(Has(env, "ORVANE_NETD_SOCKET=" + socket));
    EXPECT_TRUE(Has(env, "DISPLAY=" + desktop.Display()));
    EXPECT_FALSE(HasName(env, "ORVANE_RUN_TEST_ROOT_ONLY"));
    EXPECT_FALSE(HasName(env, "SUDO_USER"));

    // The window opened on the display and the client came up against the
    // stand-in, with its own files in the user's folders (the build is
    // root's).
    EXPECT_TRUE(run->WaitForOutput("Initialize success", 180000)) << run->Output();
    EXPECT_TRUE(Alive(client, "orvane-client")) << run->Output();
    struct stat state {};
    const std::string state_folder = user.home() + "/.local/state/orvane";
    EXPECT_EQ(stat(state_folder.c_str(), &state), 0) << state_folder;
    EXPECT_EQ(state.st_uid, user.uid());

    // The helper admits the user (its own group) and nobody else.
    const std::string netctl = build + "/bin/orvane-netctl";
    EXPECT_EQ(RunCommand(AsUser(user, {netctl, "--socket", socket, "status"})), 0);
    const passwd* nobody = getpwnam("nobody");
    if (nobody != nullptr) {
        EXPECT_NE(RunCommand({"setpriv", "--reuid", std::to_string(nobody->pw_uid), "--regid",
                              std::to_string(nobody->pw_gid), "--clear-groups", "--", netctl,
                              "--socket", socket, "status"}),
                  0);
    }

    // Ctrl+C: the whole run ends, the helper and the client with it.
    kill(-group, SIGINT);
    EXPECT_NE(run->Wait(120000), -1) << "the run did not end on SIGINT:\n" << run->Output();
    EXPECT_FALSE(Alive(client, "orvane-client"));
    EXPECT_FALSE(Alive(helper, "orvane-netd"));
    EXPECT_FALSE(fs::exists(socket)) << "the helper left its socket";
}

}  // namespace
}  // namespace orvane::test
