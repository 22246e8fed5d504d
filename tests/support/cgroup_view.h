// A control group of the test's own for tests of programs that make
// control groups: the test body runs in a child that sees the test's group
// as the top of the cgroup2 hierarchy (the group bound over the hierarchy's
// mount, in a mount namespace of its own) and is a member of it, so that
// whatever the programs under test make, move or end stays inside it (the
// driver program's folder of runs, too). When the body ends, however it
// ends, every process left in the group is ended and the group removed.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cgroup2.h"
#include "platform/files.h"
#include "support/netns.h"

namespace orvane::test {

inline constexpr int kNoCgroupView = 78;
inline constexpr const char* kNoCgroupViewReason =
    "needs root and a cgroup2 hierarchy below /sys/fs/cgroup (a control group of the test's own)";

class TestCgroup {
  public:
    TestCgroup() {
        const auto mount = platform::CurrentCgroup2Mount();
        if (!mount || geteuid() != 0 || !platform::Cgroup2MountedAtOrBelow(*mount, "/sys/fs/cgroup")) {
            return;
        }
        mount_point_ = mount->mount_point;
        folder_ = mount_point_ + "/orvane-test-" + std::to_string(getpid());
        if (mkdir(folder_.c_str(), 0755) != 0) folder_.clear();
    }
    ~TestCgroup() { Remove(); }
    TestCgroup(const TestCgroup&) = delete;
    TestCgroup& operator=(const TestCgroup&) = delete;

    bool ok() const { return !folder_.empty(); }
    const std::string& folder() const { return folder_; }
    const std::string& mount_point() const { return mount_point_; }

    // Ends every process of the group and of the groups below it, then
    // removes them, deepest first.
    void Remove() {
        if (folder_.empty()) return;
        std::vector<std::string> folders = {folder_};
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error)) folders.push_back(it->path().string());
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            platform::EndCgroupMembers(*it, 10000);
            platform::RemoveCgroup(*it);
        }
        folder_.clear();
    }

  private:
    std::string mount_point_;
    std::string folder_;
};

// The driver program's folder of runs, which the view gives a file system
// of its own: whatever a run killed halfway leaves there goes with the view.
inline constexpr const char* kViewRunFolder = "/run/orvane-zarare";

// Gives this process a mount namespace of its own in which the group is
// bound over the hierarchy's mount (and a fresh folder of runs is mounted),
// and makes it a member of the group.
inline bool EnterCgroupView(const TestCgroup& group) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(group.folder().c_str(), group.mount_point().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    if (mkdir(kViewRunFolder, 0700) != 0 && errno != EEXIST) return false;
    return mount("orvane-test-runs", kViewRunFolder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                 "mode=0700") == 0 &&
           platform::MoveToCgroup(group.mount_point(), getpid()) == 0;
}

// Runs body as described above. Returns 0 when its assertions held, 1 when
// one failed (printed by the child), kNoCgroupView without the rights or a
// hierarchy to make the group on.
inline int RunInOwnCgroupView(const std::function<void()>& body) {
    TestCgroup group;
    if (!group.ok()) return kNoCgroupView;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!EnterCgroupView(group)) {
            std::printf("cannot make the test's control group view: %s\n", std::strerror(errno));
            _exit(kNoCgroupView);
        }
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    const bool waited = waitpid(child, &status, 0) == child;
    group.Remove();
    if (!waited || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs body in a network namespace of its own (RunInNamespace) and there
// in the test's own control group view. Returns 0, 1, kNoNamespace or
// kNoCgroupView.
inline int RunInNamespaceAndCgroupView(const std::function<void()>& body) {
    return RunInNamespace([&] {
        const int code = RunInOwnCgroupView(body);
        if (code == kNoCgroupView) {
            std::fflush(stdout);
            _exit(kNoCgroupView);
        }
        EXPECT_EQ(code, 0) << "failed in the test's control group (see above)";
    });
}

#define ORVANE_EXPECT_NAMESPACE_AND_CGROUP_VIEW_PASSED(code)                     \
    do {                                                                         \
        const int orvane_view_code = (code);                                     \
        if (orvane_view_code == ::orvane::test::kNoNamespace) {                  \
            GTEST_SKIP() << ::orvane::test::kNoNamespaceReason;                  \
        }                                                                        \
        if (orvane_view_code == ::orvane::test::kNoCgroupView) {                 \
            GTEST_SKIP() << ::orvane::test::kNoCgroupViewReason;                 \
        }                                                                        \
        EXPECT_EQ(orvane_view_code, 0) << "failed inside the namespace (see above)"; \
    } while (0)

}  // namespace orvane::test
