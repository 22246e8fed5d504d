// One driver program per network namespace: a lock file held for the run,
// and a state file saying what the run changed, so that "stop" and the next
// start can end a run and undo what a killed one left.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvane::zarare {

// Root's folder of the driver program's runs (made 0700 when missing).
inline constexpr const char* kRunFolder = "/run/orvane-zarare";

struct InstanceState {
    pid_t pid = 0;
    uint64_t start_time = 0;
    std::string program;
    // The run's private folder (the relay's configuration).
    std::string private_folder;
    // The group each moved process came from, by pid.
    std::map<pid_t, std::string> origins;
};

std::string StateText(const InstanceState& state);
std::optional<InstanceState> ParseStateText(std::string_view text);

class Instance {
  public:
    // The files of this network namespace's runs in the folder, named by the
    // namespace's inode.
    explicit Instance(std::string folder = kRunFolder);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Takes the lock, waiting up to wait_ms; false with the reason.
    bool Lock(int wait_ms, std::string& why);
    bool locked() const { return lock_fd_ >= 0; }
    void Unlock();

    // The state of the run that holds or held the lock.
    std::optional<InstanceState> ReadState() const;
    bool WriteState(const InstanceState& state) const;
    void RemoveState() const;

    std::string name() const { return name_; }
    const std::string& folder() const { return folder_; }
    std::string lock_path() const;
    std::string state_path() const;
    // Where a run keeps its private files (the relay's configuration).
    std::string private_folder() const;

  private:

    std::string folder_;
    std::string name_;
    int lock_fd_ = -1;
};

}  // namespace orvane::zarare
