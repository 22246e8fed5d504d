// The stand-in service in-process, on free loopback ports, keyed like the
// client under test. For suites that link the stand-in's library.
#pragma once

#include <memory>
#include <string>

#include "devservice/dev_service.h"
#include "support/test_deployment.h"

namespace orvane::test {

// Null (with the reason in error) when it could not start. downloads_folder
// (when not empty) is what it serves under /download/.
inline std::unique_ptr<devservice::DevService> StartStandInService(
    std::string& error, const std::string& service_key = kTestServiceKey,
    const std::string& domain_key = kTestDomainKey, const std::string& downloads_folder = {}) {
    devservice::DevServiceConfig config;
    config.port = 0;
    config.push_port = 0;
    config.service_key = service_key;
    config.domain_key = domain_key;
    config.log_requests = false;
    if (!downloads_folder.empty()) config.downloads_folder = downloads_folder;
    auto service = std::make_unique<devservice::DevService>(config);
    if (!service->Start(error)) return nullptr;
    return service;
}

}  // namespace orvane::test
