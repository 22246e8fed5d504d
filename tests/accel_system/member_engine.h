// The engine of a tunnel system test as an ordinary member of the helper's
// group, run in a forked child (netd_test::Member): it signs in and tells
// the tunnel account, waits for the test's line (what prepare does with it
// is the test's), accelerates and tells "up" or "state N", then stays until
// it is killed, or, with EndOn::kTerminationSignal, until SIGINT, SIGTERM
// or SIGHUP: the engine then shuts down as the client does on them (the
// same signal watch, the acceleration stopped, the tunnels cleaned up on
// the main thread) and the child exits 0.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "accel/accel_controller.h"
#include "netd/system/netd_test_support.h"
#include "platform/netd_protocol.h"
#include "platform/signals.h"
#include "platform/wake_event.h"

namespace orvane::test {

enum class EndOn { kKill, kTerminationSignal };

template <class Client>
int MemberEngine(const std::string& socket, int to_test, int from_test,
                 std::chrono::milliseconds limit,
                 const std::function<void(Client&, const std::string&)>& prepare,
                 EndOn end_on = EndOn::kKill) {
    using platform::netd_test::Hear;
    using platform::netd_test::Tell;
    // Before any thread starts, as in the client: they inherit the mask.
    static platform::WakeEvent ended;
    if (end_on == EndOn::kTerminationSignal &&
        !platform::WatchTerminationSignals([](int) { ended.Signal(); })) {
        return 13;
    }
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
    if (end_on == EndOn::kKill) {
        for (;;) pause();
    }
    // The test's pipe stays quiet meanwhile; its closing means the test is gone.
    while (platform::WaitReadable(from_test, &ended, -1) != platform::WaitOutcome::kWoken) {
        if (Hear(from_test).empty()) return 14;
    }
    client.accel().StopForShutdown();
    client.accel().Cleanup();
    return 0;
}

}  // namespace orvane::test
