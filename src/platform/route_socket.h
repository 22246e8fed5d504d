// Adds IPv4 routes over one routing netlink socket that stays open. Each
// route is its own acknowledged request, so every route's outcome is known,
// and the outcome is the kernel's own errno. A process that is not root sends
// them through the privileged network helper instead, when one is installed;
// a batch then goes many routes to a request, each still answered alone.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::platform {

class NetdClient;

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

    bool valid() const { return fd_ >= 0 || helper_ != nullptr; }
    // errno of the failed open, 0 when it opened.
    int open_error() const { return open_error_; }

    // Adds the route to the main table of the namespace the socket was
    // opened in, as a static route; an equal route already there is an
    // error (EEXIST). Returns 0 or the errno the kernel answered with. Safe
    // to call from several threads; requests go one at a time.
    int Add(const Ipv4Route& route);
    // Deletes the main table's route of that destination, prefix, interface
    // and priority. Returns 0 or the kernel's errno (ESRCH: no such route).
    int Delete(const Ipv4Route& route);
    // Each route's result, in order, as Add or Delete would answer it.
    // Through the helper they go up to its limit of routes per request.
    std::vector<int> AddBatch(const std::vector<Ipv4Route>& routes);
    std::vector<int> DeleteBatch(const std::vector<Ipv4Route>& routes);
    // Deletes the IPv4 policy rule of that priority that looks up that
    // table: one a program of ours made and, killed, could not remove.
    // Root only (the helper's own steps); 0 or the kernel's errno (ENOENT:
    // no such rule).
    int DeleteRule(uint32_t table, uint32_t priority);
    // The driver program's policy routing, root only as well: a rule that
    // sends packets of the mark (all of its bits) to the table, and the
    // table's one route delivering everything on this machine through the
    // interface. Adding the same rule twice is EEXIST; the route is
    // replaced. Deletes answer ENOENT or ESRCH when there is none.
    int AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority);
    int DeleteMarkRule(uint32_t mark, uint32_t table, uint32_t priority);
    int AddLocalRoute(uint32_t table, uint32_t if_index);
    int DeleteLocalRoute(uint32_t table, uint32_t if_index);

  private:
    int ChangeMarkRule(bool add, uint32_t mark, uint32_t table, uint32_t priority);
    int ChangeLocalRoute(bool add, uint32_t table, uint32_t if_index);
    int Change(const Ipv4Route& route, bool add);
    std::vector<int> ChangeBatch(const std::vector<Ipv4Route>& routes, bool add);
    int Exchange(const void* request, std::size_t size, uint32_t sequence);

    std::mutex mutex_;
    int fd_ = -1;
    NetdClient* helper_ = nullptr;
    int open_error_ = 0;
    uint32_t sequence_ = 0;
};

}  // namespace orvane::platform
