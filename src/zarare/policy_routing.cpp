/*
 * Adds and removes the mark rule and the local route through a RouteSocket, returning the kernel's
 * errno. Removals delete one match at a time until none is found, and give up with EBUSY after 64.
 */
#include "zarare/policy_routing.h"

#include <errno.h>
#include <net/if.h>

namespace orvane::zarare {
namespace {

// At most this many leftovers of one kind are removed before giving up.
constexpr int kMaxLeftovers = 64;

uint32_t Loopback() {
    const unsigned index = if_nametoindex("lo");
    // If no interface is named "lo", index 1 is used in its place.
    return index != 0 ? index : 1;
}

}  // namespace

int PolicyRouting::AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority) {
    return socket_.AddMarkRule(mark, table, priority);
}

int PolicyRouting::RemoveMarkRules(uint32_t mark, uint32_t table, uint32_t priority) {
    for (int i = 0; i < kMaxLeftovers; ++i) {
        const int error = socket_.DeleteMarkRule(mark, table, priority);
        if (error == ENOENT) return 0;
        if (error != 0) return error;
    }
    return EBUSY;
}

int PolicyRouting::AddLocalRoute(uint32_t table) { return socket_.AddLocalRoute(table, Loopback()); }

int PolicyRouting::RemoveLocalRoute(uint32_t table) {
    const uint32_t loopback = Loopback();
    for (int i = 0; i < kMaxLeftovers; ++i) {
        const int error = socket_.DeleteLocalRoute(table, loopback);
        // The route's absence shows as ESRCH or ENOENT, and either one counts as done.
        if (error == ESRCH || error == ENOENT) return 0;
        if (error != 0) return error;
    }
    return EBUSY;
}

}  // namespace orvane::zarare
