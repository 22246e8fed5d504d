// Deployment values for tests that encipher or sign. The process-wide cipher
// takes its key on first use, so this runs before anything enciphers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/deployment.h"

namespace orvane::test {

inline constexpr const char* kTestServiceKey = "T3st-Serv1ce-Key_0123456789abcd!";
inline constexpr const char* kTestDomainKey = "D0main-Key";

inline void InstallTestDeployment(std::vector<std::string> bootstrap_addresses = {}) {
    DeploymentSettings deployment;
    deployment.service_key = kTestServiceKey;
    deployment.domain_key = kTestDomainKey;
    deployment.driver_key = "abcdefghijklmnopqrstuvwxyzabcdef";
    deployment.bootstrap_addresses = std::move(bootstrap_addresses);
    SetDeployment(std::move(deployment));
}

}  // namespace orvane::test
