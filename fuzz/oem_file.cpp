// The OEM file is read from beside the program: any bytes, any length.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/deployment.h"
#include "core/settings.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string folder = [] {
        char tmpl[] = "/tmp/orvane-fuzz-oem-XXXXXX";
        orvane::DeploymentSettings d;
        d.service_key = "0123456789abcdefghijklmnopqrstuv";
        orvane::SetDeployment(d);
        return std::string(mkdtemp(tmpl));
    }();
    orvane::platform::WriteFileAtomic(orvane::platform::JoinPath(folder, orvane::kOemFileName),
                                      std::string(reinterpret_cast<const char*>(data), size));
    orvane::OemInfo info;
    orvane::ReadOemFile(folder, info);
    return 0;
}
