// What the driver program reads back from the system: nftables' listing of
// its table, its own state file (root's folder, but a crash may leave it
// cut), mountinfo and the /proc files of processes.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/cgroup2.h"
#include "zarare/instance.h"
#include "zarare/nft_rules.h"
#include "zarare/process_table.h"

namespace {

using orvane::fuzz::Check;
namespace platform = orvane::platform;
namespace zarare = orvane::zarare;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = orvane::fuzz::Text(data, size);

    if (const auto listing = zarare::ParseTableListing(text)) {
        for (const std::string& address : listing->seen) Check(address.size() <= 15);
    }
    if (const auto state = zarare::ParseStateText(text)) {
        Check(state->pid > 0);
        for (const auto& [pid, group] : state->origins) Check(pid > 0 && group.front() == '/');
        // What is written reads back the same.
        const auto again = zarare::ParseStateText(zarare::StateText(*state));
        Check(again && again->origins == state->origins && again->pid == state->pid);
    }
    if (const auto mount = platform::FindCgroup2Mount(text)) {
        Check(!mount->mount_point.empty() && mount->root.front() == '/');
        if (const auto group = platform::Cgroup2GroupOf(text)) {
            if (const auto folder = platform::Cgroup2Folder(*mount, *group)) {
                Check(folder->find("/../") == std::string::npos);
            }
        }
    }
    (void)platform::Cgroup2Level(text);
    pid_t parent = 0;
    uint64_t start_time = 0;
    (void)zarare::ParseProcStat(text, parent, start_time);
    return 0;
}
