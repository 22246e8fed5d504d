// What the installation tests share: a private folder in place of the
// machine, a recording runner in place of its system tools, and a product
// folder to install from.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "function/install_system.h"
#include "platform/platform_test_util.h"

namespace orvane::test {

namespace fs = std::filesystem;

// Stands in for groupadd, usermod, getent and systemctl: notes each call and
// answers as the machine would. The group is missing until groupadd made it.
class RecordingTools {
  public:
    std::optional<int> Run(const std::vector<std::string>& argv, std::string*) {
        std::lock_guard lock(mutex_);
        std::string line;
        for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
        calls_.push_back(line);
        if (argv.size() == 3 && argv[0] == "getent" && argv[1] == "group") {
            return groups_.count(argv[2]) != 0 ? 0 : 2;
        }
        if (argv.size() == 3 && argv[0] == "groupadd") groups_.insert(argv[2]);
        return 0;
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Forget() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    void AddGroup(const std::string& name) {
        std::lock_guard lock(mutex_);
        groups_.insert(name);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> groups_;
};

// Every path below the folder (links not followed) with its kind and, for
// files, the content.
inline std::map<std::string, std::string> TreeOf(const std::string& folder) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            tree[relative] = "link";
        } else if (it->is_directory()) {
            tree[relative] = "folder";
        } else {
            tree[relative] = platform::test::TempDir::ReadFile(it->path().string());
        }
    }
    return tree;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The machine is the fixture's own folder while a test runs; the tools are
// the recording ones.
class PrivateMachine {
  public:
    explicit PrivateMachine(const std::string& payload) {
        function::InstallSystem system;
        system.root = machine_.path();
        system.payload_folder = payload;
        system.run_tool = [this](const std::vector<std::string>& argv, std::string* output) {
            return tools.Run(argv, output);
        };
        function::SetInstallSystemForTesting(system);
    }
    ~PrivateMachine() { function::SetInstallSystemForTesting({}); }
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;

    std::string Path(const std::string& system_path) const { return machine_.path() + system_path; }
    const std::string& root() const { return machine_.path(); }
    // systemd "runs" from now on.
    void StartSystemd() const { fs::create_directories(Path("/run/systemd/system")); }

    RecordingTools tools;

  private:
    platform::test::TempDir machine_;
};

}  // namespace orvane::test
