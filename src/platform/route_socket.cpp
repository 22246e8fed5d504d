/*
 * Builds rtnetlink requests by hand for IPv4 routes, fwmark policy rules and a table's local
 * route, and sends each as one acknowledged message. Each public method ends in Change,
 * ChangeBatch, ChangeMarkRule, ChangeLocalRoute or DeleteRule. Those that use the socket hold the
 * mutex, take the next sequence number and let Exchange wait for the kernel's answer to that
 * number. When the constructor got a helper, routes go through it instead, whole batches at once,
 * and the rule and local-route calls answer EPERM.
 */
#include "platform/route_socket.h"

#include <errno.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "platform/netd_client.h"

namespace orvane::platform {
namespace {

// The kernel acknowledges while it handles the request, so the answer is
// normally waiting before send() returns; the time-out only keeps a tunnel
// thread from hanging on a socket that has gone wrong.
constexpr int kAnswerTimeoutSeconds = 5;

// The request as it goes on the wire: the netlink header, a fixed route or rule header, then room
// for attributes. The longest request carries four u32 attributes, taking 4 × 8 = 32 of the 64
// bytes.
struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    alignas(NLMSG_ALIGNTO) unsigned char attributes[64];
};

// Appends one u32 attribute at the aligned end of the message and moves nlmsg_len past it. Each
// attribute takes RTA_LENGTH(4) = 8 bytes. A route request starts at NLMSG_LENGTH(12) = 28, so its
// first attribute lands at offset 28 and the length becomes 36. Callers must keep the total within
// attributes[].
void AddAttribute(RouteRequest& request, unsigned short type, uint32_t value) {
    const std::size_t offset = NLMSG_ALIGN(request.header.nlmsg_len);
    auto* base = reinterpret_cast<unsigned char*>(&request);
    rtattr attribute{};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof(value)));
    std::memcpy(base + offset, &attribute, sizeof(attribute));
    std::memcpy(base + offset + RTA_LENGTH(0), &value, sizeof(value));
    request.header.nlmsg_len = static_cast<uint32_t>(offset + RTA_ALIGN(attribute.rta_len));
}

NetdRoute ToNetd(const Ipv4Route& route) {
    NetdRoute through;
    through.network_be = route.destination_be;
    through.prefix_length = route.prefix_length;
    through.if_index = route.if_index;
    through.metric = route.metric;
    through.gateway_be = route.gateway_be;
    return through;
}

// Prefix lengths outside 0..32 answer EINVAL before anything is sent, on the socket path and the
// helper path alike.
bool ValidPrefix(const Ipv4Route& route) {
    return route.prefix_length >= 0 && route.prefix_length <= 32;
}

// An IPv4 rule request whose action is a table lookup.
RouteRequest RuleRequest(uint16_t type, uint16_t flags, uint32_t sequence) {
    // A rule's header has the size and the leading fields of a route's.
    static_assert(sizeof(fib_rule_hdr) == sizeof(rtmsg));
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(fib_rule_hdr));
    request.header.nlmsg_seq = sequence;
    request.header.nlmsg_type = type;
    // The caller's flags are added to the request and acknowledgement bits; adding a rule passes
    // CREATE|EXCL, so a duplicate rule answers EEXIST.
    request.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    fib_rule_hdr rule{};
    rule.family = AF_INET;
    rule.action = FR_ACT_TO_TBL;
    std::memcpy(&request.route, &rule, sizeof(rule));
    return request;
}

}  // namespace

RouteSocket::RouteSocket() {
    int unavailable = 0;
    // With a helper, every route goes through it and no socket is opened. A nonzero code reported
    // instead becomes open_error_ and leaves neither socket nor helper, so valid() is false and
    // every call returns that code.
    helper_ = ProcessNetdClient(&unavailable);
    if (helper_) return;
    if (unavailable != 0) {
        open_error_ = unavailable;
        return;
    }
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) {
        open_error_ = errno;
        return;
    }
    // Error answers then carry only the header of the request, not all of it.
    const int one = 1;
    setsockopt(fd_, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
    timeval timeout{};
    timeout.tv_sec = kAnswerTimeoutSeconds;
    // A recv that waits 5 seconds then fails with EAGAIN, which Exchange reports as ETIMEDOUT.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) != 0) {
        open_error_ = errno;
        close(fd_);
        fd_ = -1;
    }
}

RouteSocket::~RouteSocket() {
    if (fd_ >= 0) close(fd_);
}

int RouteSocket::Add(const Ipv4Route& route) { return Change(route, true); }

int RouteSocket::Delete(const Ipv4Route& route) { return Change(route, false); }

std::vector<int> RouteSocket::AddBatch(const std::vector<Ipv4Route>& routes) {
    return ChangeBatch(routes, true);
}

std::vector<int> RouteSocket::DeleteBatch(const std::vector<Ipv4Route>& routes) {
    return ChangeBatch(routes, false);
}

std::vector<int> RouteSocket::ChangeBatch(const std::vector<Ipv4Route>& routes, bool add) {
    std::vector<int> codes;
    codes.reserve(routes.size());
    // Without a helper each route is its own kernel exchange through Change, in order.
    if (!helper_) {
        for (const Ipv4Route& route : routes) codes.push_back(Change(route, add));
        return codes;
    }
    // One round trip per request instead of per route is what makes the
    // helper as quick as adding in-process; the client splits the batch at
    // the helper's limit.
    std::vector<NetdRoute> through;
    through.reserve(routes.size());
    for (const Ipv4Route& route : routes) {
        // Invalid prefixes are left out of the helper's request; the loop below puts their EINVAL
        // back in place.
        if (ValidPrefix(route)) through.push_back(ToNetd(route));
    }
    const std::vector<int> answered =
        add ? helper_->AddRoutes(through) : helper_->DeleteRoutes(through);
    // next walks the helper's answers, which line up only with the valid routes. With prefixes 24,
    // 40 and 16, two routes are sent; answers {0, EEXIST} give {0, EINVAL, EEXIST}. A helper that
    // answers only once leaves the third route EIO.
    std::size_t next = 0;
    for (const Ipv4Route& route : routes) {
        if (!ValidPrefix(route)) {
            codes.push_back(EINVAL);
        } else {
            codes.push_back(next < answered.size() ? answered[next] : EIO);
            ++next;
        }
    }
    return codes;
}

int RouteSocket::Change(const Ipv4Route& route, bool add) {
    if (!ValidPrefix(route)) return EINVAL;
    if (helper_) {
        const std::vector<int> codes =
            add ? helper_->AddRoutes({ToNetd(route)}) : helper_->DeleteRoutes({ToNetd(route)});
        return codes.empty() ? EIO : codes.front();
    }
    if (fd_ < 0) return open_error_ != 0 ? open_error_ : EBADF;

    // The mutex keeps one request in flight, so sequence_ and the answer Exchange reads belong to
    // the same request.
    std::lock_guard<std::mutex> lock(mutex_);
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_seq = ++sequence_;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = static_cast<unsigned char>(route.prefix_length);
    request.route.rtm_table = RT_TABLE_MAIN;
    if (add) {
        request.header.nlmsg_type = RTM_NEWROUTE;
        // CREATE with EXCL makes an equal route that is already present fail with EEXIST instead
        // of being replaced.
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
        // Added by the administrator's program, like a route of "ip route add".
        request.route.rtm_protocol = RTPROT_STATIC;
        // A route via a gateway gets universe scope; without one it is a link-scope route straight
        // onto the interface.
        request.route.rtm_scope = route.gateway_be ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
        request.route.rtm_type = RTN_UNICAST;
    } else {
        // Protocol, type 0 and scope "nowhere" match a route of any of them.
        request.header.nlmsg_type = RTM_DELROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        request.route.rtm_scope = RT_SCOPE_NOWHERE;
    }
    // A prefix of 0 is the default route and carries no destination. Interface and priority always
    // go in, so a delete matches only the route with that interface and metric.
    if (route.prefix_length > 0) AddAttribute(request, RTA_DST, route.destination_be);
    AddAttribute(request, RTA_OIF, route.if_index);
    AddAttribute(request, RTA_PRIORITY, route.metric);
    if (route.gateway_be) AddAttribute(request, RTA_GATEWAY, *route.gateway_be);
    return Exchange(&request, request.header.nlmsg_len, request.header.nlmsg_seq);
}

int RouteSocket::DeleteRule(uint32_t table, uint32_t priority) {
    if (helper_) return EPERM;
    if (fd_ < 0) return open_error_ != 0 ? open_error_ : EBADF;
    std::lock_guard<std::mutex> lock(mutex_);
    RouteRequest request = RuleRequest(RTM_DELRULE, 0, ++sequence_);
    AddAttribute(request, FRA_TABLE, table);
    AddAttribute(request, FRA_PRIORITY, priority);
    return Exchange(&request, request.header.nlmsg_len, request.header.nlmsg_seq);
}

int RouteSocket::AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority) {
    return ChangeMarkRule(true, mark, table, priority);
}

int RouteSocket::DeleteMarkRule(uint32_t mark, uint32_t table, uint32_t priority) {
    return ChangeMarkRule(false, mark, table, priority);
}

int RouteSocket::AddLocalRoute(uint32_t table, uint32_t if_index) {
    return ChangeLocalRoute(true, table, if_index);
}

int RouteSocket::DeleteLocalRoute(uint32_t table, uint32_t if_index) {
    return ChangeLocalRoute(false, table, if_index);
}

int RouteSocket::ChangeMarkRule(bool add, uint32_t mark, uint32_t table, uint32_t priority) {
    if (helper_) return EPERM;
    if (fd_ < 0) return open_error_ != 0 ? open_error_ : EBADF;
    std::lock_guard<std::mutex> lock(mutex_);
    // A delete sets no flags beyond request and acknowledgement.
    RouteRequest request = add ? RuleRequest(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, ++sequence_)
                               : RuleRequest(RTM_DELRULE, 0, ++sequence_);
    AddAttribute(request, FRA_FWMARK, mark);
    // The all-ones mask compares every bit of the packet's mark with mark.
    AddAttribute(request, FRA_FWMASK, 0xffffffffu);
    AddAttribute(request, FRA_TABLE, table);
    AddAttribute(request, FRA_PRIORITY, priority);
    return Exchange(&request, request.header.nlmsg_len, request.header.nlmsg_seq);
}

int RouteSocket::ChangeLocalRoute(bool add, uint32_t table, uint32_t if_index) {
    if (helper_) return EPERM;
    if (fd_ < 0) return open_error_ != 0 ? open_error_ : EBADF;
    std::lock_guard<std::mutex> lock(mutex_);
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_seq = ++sequence_;
    request.header.nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
    request.header.nlmsg_flags =
        static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0));
    request.route.rtm_family = AF_INET;
    request.route.rtm_table = RT_TABLE_UNSPEC;  // the table goes in RTA_TABLE
    request.route.rtm_protocol = RTPROT_STATIC;
    request.route.rtm_scope = RT_SCOPE_HOST;
    // With no destination and a prefix length of 0, this local, host-scope route covers every
    // address, delivering it on this machine through if_index.
    request.route.rtm_type = RTN_LOCAL;
    // RTA_TABLE holds 32 bits, so tables above 255, which the 8-bit rtm_table cannot hold, work
    // too.
    AddAttribute(request, RTA_TABLE, table);
    AddAttribute(request, RTA_OIF, if_index);
    return Exchange(&request, request.header.nlmsg_len, request.header.nlmsg_seq);
}

int RouteSocket::Exchange(const void* request, std::size_t size, uint32_t sequence) {
    ssize_t sent;
    // A send() interrupted by a signal is retried. A short send is not a whole message, so it
    // reads as EIO.
    do {
        sent = send(fd_, request, size, 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;
    if (static_cast<std::size_t>(sent) != size) return EIO;

    // NETLINK_CAP_ACK keeps each answer to a header, the error code and the request's header, so
    // one buffer holds several answers.
    alignas(nlmsghdr) unsigned char answer[4096];
    for (;;) {
        ssize_t got;
        do {
            got = recv(fd_, answer, sizeof(answer), 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
        std::size_t offset = 0;
        const auto length = static_cast<std::size_t>(got);
        while (offset + sizeof(nlmsghdr) <= length) {
            nlmsghdr header;
            std::memcpy(&header, answer + offset, sizeof(header));
            // A header that is too short or runs past the data ends the walk of this datagram, and
            // the loop waits for the next one.
            if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > length) break;
            // Answers to an earlier request that ran out of time are passed over.
            if (header.nlmsg_seq == sequence && header.nlmsg_type == NLMSG_ERROR &&
                header.nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
                // The kernel puts 0 for an acknowledgement, or a negative errno, first in the
                // body. Negating it gives 0 or the errno: -17 for an existing route comes back as
                // EEXIST, 17.
                int error = 0;
                std::memcpy(&error, answer + offset + NLMSG_HDRLEN, sizeof(error));
                return -error;
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

}  // namespace orvane::platform
