// The client as a journey test runs it: a temporary folder holding a copy of
// the built program folder ("bin"), a private runtime folder ("run") and a
// deployment file naming the stand-in service; the environment points the
// client at the last two.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_deployment.h"

namespace orvane::test {

struct JourneyProgram {
    std::string folder;   // the temporary folder
    std::string program;  // folder + "/bin"
};

// prefix: the temporary folder's name before its random part.
inline JourneyProgram MakeJourneyProgram(const std::string& prefix,
                                         const std::string& bootstrap_address) {
    namespace fs = std::filesystem;
    JourneyProgram made;
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    made.folder = mkdtemp(pattern.data());
    made.program = made.folder + "/bin";
    fs::create_directory(made.program);
    for (const char* name : {"orvane-client", "libfunction.so", "orvane", "resources", "Font"}) {
        const fs::path from = fs::path(ORVANE_BIN_DIR) / name;
        if (fs::exists(from)) {
            fs::copy(from, fs::path(made.program) / name, fs::copy_options::recursive);
        }
    }
    const std::string runtime = made.folder + "/run";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    const std::string deployment = made.folder + "/deployment.json";
    std::ofstream(deployment) << TestDeploymentJson(bootstrap_address);
    setenv("ORVANE_DEPLOYMENT_FILE", deployment.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return made;
}

}  // namespace orvane::test
