// The engine of a tunnel system test as an ordinary member of the helper's
// group, run in a forked child (netd_test::Member): it signs in and tells
// the tunnel account, waits for the test's line (what prepare does with it
// is the test's), accelerates and tells "up" or "state N", then stays until
// it is killed.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "accel/accel_controller.h"
#include "netd/system/netd_test_support.h"
#include "platform/netd_protocol.h"

namespace orvane::test {

template <class Client>
int MemberEngine(const std::string& socket, int to_test, int from_test,
                 std::chrono::milliseconds limit,
                 const std::function<void(Client&, const std::string&)>& prepare) {
    using platform::netd_test::Hear;
    using platform::netd_test::Tell;
    setenv(platform::kNetdSocketVariable, socket.c_str(), 1);
    Client client;
    if (!client.ok() || !Tell(to_test, client.tunnel_account())) return 10;
    const std::string said = Hear(from_test);
    if (said.empty()) return 11;
    prepare(client, said);
    const AccelState state = client.StartAndWait(limit);
    if (state != AccelState::kConnected) {
        Tell(to_test, "state " + std::to_string(static_cast<int>(state)));
        return 12;
    }
    Tell(to_test, "up");
    for (;;) pause();
}

}  // namespace orvane::test
