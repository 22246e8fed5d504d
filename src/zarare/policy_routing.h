// The routing half of the redirection: a policy rule sends packets of the
// driver program's mark to a table of its own, whose one route delivers
// everything on this machine, where TPROXY hands it to the relay.
#pragma once

#include <cstdint>

namespace orvane::zarare {

class PolicyRouting {
  public:
    PolicyRouting();
    ~PolicyRouting();
    PolicyRouting(const PolicyRouting&) = delete;
    PolicyRouting& operator=(const PolicyRouting&) = delete;

    bool valid() const { return fd_ >= 0; }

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
    int Send(uint16_t type, uint16_t flags, const void* body, std::size_t body_size,
             const void* attributes, std::size_t attributes_size);

    int fd_ = -1;
    uint32_t sequence_ = 0;
};

}  // namespace orvane::zarare
