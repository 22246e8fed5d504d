// Deployment values: keys and addresses agreed with the operator's service.
// They live in "deployment.json" beside the programs; nothing of them is
// compiled in, logged or shown.
#pragma once

#include <string>
#include <vector>

namespace orvane {

inline constexpr const char* kDeploymentFileName = "deployment.json";

struct DeploymentSettings {
    std::string service_key;  // 32 printable ASCII characters
    std::string domain_key;   // 10 printable ASCII characters
    std::string driver_key;   // 32 lowercase ASCII letters
    std::vector<std::string> bootstrap_addresses;
    std::string publisher_name;
    std::string update_signing_key;  // base64 Ed25519 public key
};

// Parses the file; false with a reason in error when it is missing,
// malformed, or a key has the wrong shape.
bool LoadDeploymentSettings(const std::string& path, DeploymentSettings& out, std::string& error);

// The deployment file in the folder, or the file named by
// ORVANE_DEPLOYMENT_FILE when that is set.
std::string DeploymentFilePath(const std::string& folder);

// The process-wide values, read on first use from the program folder
// (ORVANE_DEPLOYMENT_FILE overrides the path). Empty values when the file
// cannot be read; the reason is written to standard error once.
const DeploymentSettings& Deployment();
// Replaces the process-wide values (tests and tools). Call it before other
// threads read the values.
void SetDeployment(DeploymentSettings settings);

}  // namespace orvane
