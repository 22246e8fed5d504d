// Adds IPv4 routes over one routing netlink socket that stays open. Each
// route is its own acknowledged request, so every route's outcome is known,
// and the outcome is the kernel's own errno.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace orvane::platform {

struct Ipv4Route {
    uint32_t destination_be = 0;  // network byte order
    int prefix_length = 0;        // 0..32
    uint32_t if_index = 0;
    uint32_t metric = 0;  // the route's priority
    // A route through a neighbour; without one the route is a device route
    // on the interface (the way to reach everything behind a tunnel).
    std::optional<uint32_t> gateway_be;
};

class RouteSocket {
  public:
    RouteSocket();
    ~RouteSocket();
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    bool valid() const { return fd_ >= 0; }
    // errno of the failed open, 0 when it opened.
    int open_error() const { return open_error_; }

    // Adds the route to the main table of the namespace the socket was
    // opened in, as a static route; an equal route already there is an
    // error (EEXIST). Returns 0 or the errno the kernel answered with. Safe
    // to call from several threads; requests go one at a time.
    int Add(const Ipv4Route& route);

  private:
    int Exchange(const void* request, std::size_t size, uint32_t sequence);

    std::mutex mutex_;
    int fd_ = -1;
    int open_error_ = 0;
    uint32_t sequence_ = 0;
};

}  // namespace orvane::platform
