// The deployment file lies beside the programs and holds the service keys.
// Any content either loads with every key in its shape, or fails with a
// reason and leaves what the caller had.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/deployment.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

bool Shaped(const std::string& key, std::size_t length, bool lowercase) {
    if (key.size() != length) return false;
    for (const char c : key) {
        if (lowercase ? (c < 'a' || c > 'z') : (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvane::fuzz::Check;
    static const std::string path = orvane::fuzz::Scratch().File(orvane::kDeploymentFileName);
    Check(orvane::platform::WriteFileAtomic(path, orvane::fuzz::Text(data, size)));

    orvane::DeploymentSettings settings;
    settings.publisher_name = "before";
    std::string error;
    if (orvane::LoadDeploymentSettings(path, settings, error)) {
        Check(Shaped(settings.service_key, 32, false));
        Check(Shaped(settings.domain_key, 10, false));
        Check(Shaped(settings.driver_key, 32, true));
    } else {
        Check(!error.empty());
        Check(settings.publisher_name == "before" && settings.service_key.empty());
    }
    return 0;
}
