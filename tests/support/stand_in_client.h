// Points the client at a running stand-in service: its bootstrap address,
// the service address it resolves to and the client configuration it hands
// out. For suites that link the service library.
#pragma once

#include <gtest/gtest.h>

#include "devservice/dev_service.h"
#include "service/client_configuration.h"
#include "support/test_deployment.h"

namespace orvane::test {

inline void UseStandInService(const devservice::DevService& service) {
    InstallTestDeployment({service.bootstrap_address()});
    ASSERT_TRUE(ResolveServiceAddress());
    ASSERT_TRUE(LoadClientConfiguration());
}

}  // namespace orvane::test
