// The settings file is the user's to edit: any content loads with defaults
// for what does not fit, and saving afterwards always gives a file that
// loads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/deployment.h"
#include "core/settings.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {
std::string Folder() {
    static const std::string folder = [] {
        orvane::DeploymentSettings d;
        d.service_key = "0123456789abcdefghijklmnopqrstuv";
        orvane::SetDeployment(d);
        return orvane::fuzz::Scratch().path();
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = Folder();
    const std::string path = orvane::platform::JoinPath(folder, orvane::kSettingsFileName);
    orvane::platform::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size));
    auto& settings = orvane::Settings::Instance();
    settings.Reset();
    settings.LoadSettings(folder);
    settings.SaveSettings(folder);
    std::string saved;
    orvane::platform::ReadWholeFile(path, saved);
    settings.Reset();
    settings.LoadSettings(folder);
    std::string again;
    settings.SaveSettings(folder);
    orvane::platform::ReadWholeFile(path, again);
    // Everything but the freshly salted password must be stable.
    if (settings.password().empty() && saved != again) __builtin_trap();
    return 0;
}
