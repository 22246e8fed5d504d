/*
 * Checks in order whether driver mode can run, returning the first failure's reason: an executable
 * driver program under the folder, the relay and nft programs resolvable as commands, and a
 * cgroup2 mount at or below kNftCgroupFolder.
 */
#include "platform/driver_support.h"

#include "platform/cgroup2.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orvane::platform {

std::string DriverModeUnavailableReason(const std::string& program_folder) {
    if (!IsExecutableFile(JoinPath(program_folder, kDriverProgramFile))) {
        return "the driver program is missing";
    }
    for (const char* program : {kDriverRelayProgram, kNftProgram}) {
        if (!ResolveCommandLine(program)) return std::string(program) + " is not installed";
    }
    const auto mount = CurrentCgroup2Mount();
    if (!mount) return "no cgroup2 hierarchy is mounted";
    if (!Cgroup2MountedAtOrBelow(*mount, kNftCgroupFolder)) {
        return std::string("the cgroup2 hierarchy is not mounted below ") + kNftCgroupFolder;
    }
    // Empty means every check passed.
    return {};
}

}  // namespace orvane::platform
