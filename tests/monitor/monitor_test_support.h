// Doubles for the monitor's tests: a view that records what the link thread
// shows, and the client's side of the link on a port of the test's choice,
// either scripted datagram by datagram or played by the client's own link.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "accel/monitor_link.h"
#include "core/temp_folder.h"
#include "monitor/measurement.h"
#include "monitor/monitor_view.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/udp_socket.h"

namespace orvane::test {

using MonitorClock = std::chrono::steady_clock;

// Records the view calls of the link thread.
class RecordingMonitorView : public monitor::ViewInterface {
  public:
    void ShowProxyInfo(const MonitorLinkRecord& record) override {
        std::lock_guard lock(mutex_);
        proxy_infos_.push_back(record);
        changed_.notify_all();
    }
    void ShowLatency(int32_t local_ms, int32_t remote_ms) override {
        std::lock_guard lock(mutex_);
        samples_.push_back({local_ms, remote_ms});
        changed_.notify_all();
    }
    void ShowScale(int half_ms, int full_ms) override {
        std::lock_guard lock(mutex_);
        scales_.emplace_back(half_ms, full_ms);
        changed_.notify_all();
    }

    std::vector<MonitorLinkRecord> proxy_infos() const {
        std::lock_guard lock(mutex_);
        return proxy_infos_;
    }
    std::vector<monitor::LatencySample> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // True once at least n samples / proxy infos came; false after timeout.
    bool WaitForSamples(std::size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= n; });
    }
    bool WaitForProxyInfos(std::size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return proxy_infos_.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<MonitorLinkRecord> proxy_infos_;
    std::vector<monitor::LatencySample> samples_;
    std::vector<std::pair<int, int>> scales_;
};

// The client's port, scripted: the test reads what the monitor sends and
// answers by hand.
class ScriptedClient {
  public:
    explicit ScriptedClient(uint16_t port = 0) {
        ok_ = socket_.Open() && socket_.Bind(kMonitorLinkAddress, port);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return socket_.local_port(); }

    struct Received {
        std::vector<uint8_t> bytes;
        uint16_t from_port = 0;
        int32_t type() const {
            if (bytes.size() < 4) return -100;
            return static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                        (static_cast<uint32_t>(bytes[3]) << 24));
        }
    };
    // The next datagram, within timeout.
    std::optional<Received> Next(std::chrono::milliseconds timeout) {
        if (!socket_.WaitReadable(static_cast<int>(timeout.count()))) return std::nullopt;
        Received got;
        got.bytes.resize(70000);
        const long size = socket_.Receive(got.bytes.data(), got.bytes.size(), nullptr,
                                          &got.from_port);
        if (size < 0) return std::nullopt;
        got.bytes.resize(static_cast<std::size_t>(size));
        monitor_port_ = got.from_port;
        return got;
    }
    // The next datagram of that type, skipping others, within timeout.
    std::optional<Received> NextOfType(int32_t type, std::chrono::milliseconds timeout) {
        const auto end = MonitorClock::now() + timeout;
        while (MonitorClock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - MonitorClock::now());
            std::optional<Received> got = Next(std::max(left, std::chrono::milliseconds(1)));
            if (got && got->type() == type) return got;
        }
        return std::nullopt;
    }
    // Drops what is waiting.
    void Drain() {
        while (Next(std::chrono::milliseconds(0))) {
        }
    }
    bool Send(std::span<const uint8_t> bytes) {
        return socket_.SendTo(bytes.data(), bytes.size(), kMonitorLinkAddress, monitor_port_) ==
               static_cast<long>(bytes.size());
    }
    bool Send(const MonitorLinkRecord& record) {
        const MonitorLinkBytes bytes = EncodeLinkRecord(record);
        return Send(std::span<const uint8_t>(bytes.data(), bytes.size()));
    }
    uint16_t monitor_port() const { return monitor_port_; }
    void set_monitor_port(uint16_t port) { monitor_port_ = port; }

  private:
    platform::UdpSocket socket_;
    bool ok_ = false;
    uint16_t monitor_port_ = 0;
};

// The client's own link on the port, polled on a thread of its own as the
// client's window thread polls it; the test changes its record through Do.
class ClientLinkPeer {
  public:
    explicit ClientLinkPeer(uint16_t port) : link_(port) {
        link_.Start();
        thread_ = std::thread([this] { Run(); });
    }
    ~ClientLinkPeer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        thread_.join();
    }
    ClientLinkPeer(const ClientLinkPeer&) = delete;
    ClientLinkPeer& operator=(const ClientLinkPeer&) = delete;

    bool bound() { return Do([](MonitorLink& link) { return link.bound_port() != 0; }); }

    // Runs fn on the link's thread and returns its result.
    template <class Fn>
    auto Do(Fn fn) -> decltype(fn(std::declval<MonitorLink&>())) {
        using Result = decltype(fn(std::declval<MonitorLink&>()));
        std::optional<Result> result;
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push([&] {
                result = fn(link_);
                done = true;
            });
        }
        std::unique_lock lock(mutex_);
        ran_.wait(lock, [&] { return done; });
        return *result;
    }

  private:
    void Run() {
        for (;;) {
            std::queue<std::function<void()>> tasks;
            {
                std::lock_guard lock(mutex_);
                if (stop_) return;
                std::swap(tasks, tasks_);
            }
            while (!tasks.empty()) {
                tasks.front()();
                tasks.pop();
                std::lock_guard lock(mutex_);
                ran_.notify_all();
            }
            link_.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    MonitorLink link_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ran_;
    std::queue<std::function<void()>> tasks_;
    bool stop_ = false;
};

// A program in a session of its own (so no terminal is there for it to
// take its output to), standard output and error to the file, the
// environment ours plus env. -1 when it cannot be started.
inline pid_t StartInOwnSession(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const std::string& output) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> all_env = env;
    for (std::string& e : platform::CurrentEnvironment()) all_env.push_back(std::move(e));
    std::vector<char*> envp;
    for (const std::string& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &files, &attributes, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// True once the file holds the text; false after the limit.
inline bool FileGetsText(const std::string& file, const std::string& text,
                         std::chrono::milliseconds limit) {
    const auto end = MonitorClock::now() + limit;
    for (;;) {
        std::string content;
        platform::ReadWholeFile(file, content);
        if (content.find(text) != std::string::npos) return true;
        if (MonitorClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A program folder of the test's own holding a copy of the monitor and the
// resources it reads (linked): ending "the monitors of a folder" then finds
// only this test's, never those of other tests running beside it.
class PrivateMonitorFolder {
  public:
    explicit PrivateMonitorFolder(const std::string& bin_folder) {
        std::error_code error;
        std::filesystem::copy_file(bin_folder + "/monitor", program(), error);
        for (const char* shared : {"orvane", "Font"}) {
            std::filesystem::create_directory_symlink(bin_folder + "/" + shared,
                                                      folder_.File(shared), error);
        }
        ok_ = folder_.Exists("monitor");
    }

    bool ok() const { return ok_; }
    const std::string& folder() const { return folder_.path(); }
    std::string program() const { return folder_.File("monitor"); }

  private:
    TempFolder folder_;
    bool ok_ = false;
};

// A record of the client as it goes on the wire.
inline MonitorLinkRecord ClientRecord(LinkMessageType type, const char* node = "10.1.2.3",
                                      int32_t sequence = 1, int32_t latency = 0) {
    MonitorLinkRecord record;
    record.type = static_cast<int32_t>(type);
    record.node_ip = 0;
    if (node != nullptr) {
        uint8_t parts[4] = {};
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(node, "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
            parts[0] = static_cast<uint8_t>(a);
            parts[1] = static_cast<uint8_t>(b);
            parts[2] = static_cast<uint8_t>(c);
            parts[3] = static_cast<uint8_t>(d);
            std::memcpy(&record.node_ip, parts, 4);
        }
    }
    record.tunnel_if_index = 7;
    record.sequence = sequence;
    record.latency_ms = latency;
    SetLinkText(record.mode_name, "模式四");
    SetLinkText(record.game_name, "英雄竞技(亚服)");
    SetLinkText(record.area_name, "亚服");
    SetLinkText(record.logo_path, "/nonexistent/logo.png");
    return record;
}

}  // namespace orvane::test
