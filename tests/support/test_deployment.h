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
inline constexpr const char* kTestDriverKey = "abcdefghijklmnopqrstuvwxyzabcdef";

inline void InstallTestDeployment(std::vector<std::string> bootstrap_addresses = {}) {
    DeploymentSettings deployment;
    deployment.service_key = kTestServiceKey;
    deployment.domain_key = kTestDomainKey;
    deployment.driver_key = kTestDriverKey;
    deployment.bootstrap_addresses = std::move(bootstrap_addresses);
    SetDeployment(std::move(deployment));
}

// The deployment file of a client program started by a test, pointing it
// at a stand-in's bootstrap address; updates signed with the key given
// (base64 of the public key) are trusted, none when it is empty.
inline std::string TestDeploymentJson(const std::string& bootstrap_address,
                                      const std::string& service_key = kTestServiceKey,
                                      const std::string& domain_key = kTestDomainKey,
                                      const std::string& update_signing_key = "") {
    return R"({"service_key": ")" + service_key + R"(", "domain_key": ")" + domain_key +
           R"(", "driver_key": ")" + kTestDriverKey + R"(", "bootstrap_addresses": [")" +
           bootstrap_address + R"("], "publisher_name": "test", "update_signing_key": ")" +
           update_signing_key + R"("})";
}

}  // namespace orvane::test
