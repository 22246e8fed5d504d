// The OEM file is read from beside the program: any bytes, any length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/deployment.h"
#include "core/settings.h"
#include "fuzz_support.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The deployment is set once per process, inside the static's initializer, so it is in place
    // before the first read and every later input reuses the same scratch folder.
    static const std::string folder = [] {
        orvane::DeploymentSettings d;
        d.service_key = "0123456789abcdefghijklmnopqrstuv";
        orvane::SetDeployment(d);
        return orvane::fuzz::Scratch().path();
    }();
    // Each input overwrites the one file the reader looks for, under the OEM file name in that
    // folder.
    orvane::platform::WriteFileAtomic(orvane::platform::JoinPath(folder, orvane::kOemFileName),
                                      std::string(reinterpret_cast<const char*>(data), size));
    orvane::OemInfo info;
    // Nothing it returns or fills is checked; only a crash or sanitizer report counts as a fault.
    orvane::ReadOemFile(folder, info);
    return 0;
}
