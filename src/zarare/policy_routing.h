// The routing half of the redirection: a policy rule sends packets of the
// driver program's mark to a table of its own, whose one route delivers
// everything on this machine, where TPROXY hands it to the relay.
#pragma once

#include <cstdint>

#include "platform/route_socket.h"

namespace orvane::zarare {

class PolicyRouting {
  public:
    bool valid() const { return socket_.valid(); }

    // Each returns 0 or the kernel's errno. Adding the same twice is EEXIST
    // for the rule; the route is replaced.
    int AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority);
    // Removes every rule of that mark, table and priority (a killed run may
    // have left some); 0 when none is left.
    int RemoveMarkRules(uint32_t mark, uint32_t table, uint32_t priority);
    int AddLocalRoute(uint32_t table);
    // Removes the table's default local route; 0 when it is gone.
    int RemoveLocalRoute(uint32_t table);

  private:
    platform::RouteSocket socket_;
};

}  // namespace orvane::zarare
