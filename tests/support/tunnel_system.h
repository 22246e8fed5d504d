// Pieces the tunnel system tests share: waiting for a condition, running a
// program, and a watch over the command lines of the processes in the test's
// namespaces for secrets that must never show there.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace orvane::test {

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool RunOk(const std::vector<std::string>& argv, std::string* output = nullptr) {
    const auto status = platform::RunProgram(argv, output, 30000);
    return status && *status == 0;
}

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline ino_t NetworkNamespaceOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Looks through the command line of every process in the test's network
// namespaces (the client's and the node's; other tests run beside this one),
// again and again while the test runs, for secrets that must never appear.
class CommandLineWatch {
public:
    CommandLineWatch(std::vector<std::string> secrets, const std::string& node_namespace)
        : secrets_(std::move(secrets)),
          namespaces_{NetworkNamespaceOf("/proc/self/ns/net"),
                      NetworkNamespaceOf("/run/netns/" + node_namespace)},
          thread_([this] { Run(); }) {}
    ~CommandLineWatch() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int rounds() const { return rounds_; }

private:
    void Run() {
        while (!stop_) {
            Scan();
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Scan() {
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return;
        while (dirent* entry = readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const ino_t ns = NetworkNamespaceOf(std::string("/proc/") + entry->d_name + "/ns/net");
            if (ns == 0 || (ns != namespaces_[0] && ns != namespaces_[1])) continue;
            std::string line = ReadWhole(std::string("/proc/") + entry->d_name + "/cmdline");
            for (char& c : line) {
                if (c == '\0') c = ' ';
            }
            for (const std::string& secret : secrets_) {
                if (line.find(secret) == std::string::npos) continue;
                std::lock_guard lock(mutex_);
                seen_.push_back(line);
            }
        }
        closedir(proc);
    }

    std::vector<std::string> secrets_;
    ino_t namespaces_[2];
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

}  // namespace orvane::test
