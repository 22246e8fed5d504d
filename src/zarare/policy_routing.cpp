#include "zarare/policy_routing.h"

#include <errno.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace orvane::zarare {
namespace {

// At most this many leftovers of one kind are removed before giving up.
constexpr int kMaxLeftovers = 64;

void Attribute(std::vector<unsigned char>& out, uint16_t type, uint32_t value) {
    rtattr attribute{};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<uint16_t>(RTA_LENGTH(sizeof(value)));
    const std::size_t at = out.size();
    out.resize(at + RTA_SPACE(sizeof(value)), 0);
    std::memcpy(out.data() + at, &attribute, sizeof(attribute));
    std::memcpy(out.data() + at + RTA_LENGTH(0), &value, sizeof(value));
}

fib_rule_hdr RuleHeader() {
    fib_rule_hdr rule{};
    rule.family = AF_INET;
    rule.action = FR_ACT_TO_TBL;
    return rule;
}

std::vector<unsigned char> RuleAttributes(uint32_t mark, uint32_t table, uint32_t priority) {
    std::vector<unsigned char> attributes;
    Attribute(attributes, FRA_FWMARK, mark);
    Attribute(attributes, FRA_FWMASK, 0xffffffffu);
    Attribute(attributes, FRA_TABLE, table);
    Attribute(attributes, FRA_PRIORITY, priority);
    return attributes;
}

rtmsg LocalRouteHeader() {
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = 0;
    route.rtm_table = RT_TABLE_UNSPEC;  // the table goes in RTA_TABLE
    route.rtm_protocol = RTPROT_STATIC;
    route.rtm_scope = RT_SCOPE_HOST;
    route.rtm_type = RTN_LOCAL;
    return route;
}

std::vector<unsigned char> LocalRouteAttributes(uint32_t table) {
    std::vector<unsigned char> attributes;
    Attribute(attributes, RTA_TABLE, table);
    const unsigned loopback = if_nametoindex("lo");
    Attribute(attributes, RTA_OIF, loopback != 0 ? loopback : 1);
    return attributes;
}

}  // namespace

PolicyRouting::PolicyRouting() {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    const int one = 1;
    setsockopt(fd_, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
    timeval timeout{};
    timeout.tv_sec = 5;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

PolicyRouting::~PolicyRouting() {
    if (fd_ >= 0) close(fd_);
}

int PolicyRouting::Send(uint16_t type, uint16_t flags, const void* body, std::size_t body_size,
                        const void* attributes, std::size_t attributes_size) {
    if (fd_ < 0) return EBADF;
    std::vector<unsigned char> request(NLMSG_SPACE(body_size) + attributes_size, 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(request.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    header.nlmsg_seq = ++sequence_;
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + NLMSG_HDRLEN, body, body_size);
    if (attributes_size > 0) {
        std::memcpy(request.data() + NLMSG_SPACE(body_size), attributes, attributes_size);
    }
    ssize_t sent;
    do {
        sent = send(fd_, request.data(), request.size(), 0);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;

    alignas(nlmsghdr) unsigned char answer[4096];
    for (;;) {
        const ssize_t got = recv(fd_, answer, sizeof(answer), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
        }
        const auto length = static_cast<std::size_t>(got);
        std::size_t offset = 0;
        while (offset + sizeof(nlmsghdr) <= length) {
            nlmsghdr reply;
            std::memcpy(&reply, answer + offset, sizeof(reply));
            if (reply.nlmsg_len < sizeof(nlmsghdr) || offset + reply.nlmsg_len > length) break;
            if (reply.nlmsg_seq == header.nlmsg_seq && reply.nlmsg_type == NLMSG_ERROR &&
                reply.nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
                int error = 0;
                std::memcpy(&error, answer + offset + NLMSG_HDRLEN, sizeof(error));
                return -error;
            }
            offset += NLMSG_ALIGN(reply.nlmsg_len);
        }
    }
}

int PolicyRouting::AddMarkRule(uint32_t mark, uint32_t table, uint32_t priority) {
    const fib_rule_hdr rule = RuleHeader();
    const std::vector<unsigned char> attributes = RuleAttributes(mark, table, priority);
    return Send(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, &rule, sizeof(rule), attributes.data(),
                attributes.size());
}

int PolicyRouting::RemoveMarkRules(uint32_t mark, uint32_t table, uint32_t priority) {
    const fib_rule_hdr rule = RuleHeader();
    const std::vector<unsigned char> attributes = RuleAttributes(mark, table, priority);
    for (int i = 0; i < kMaxLeftovers; ++i) {
        const int error =
            Send(RTM_DELRULE, 0, &rule, sizeof(rule), attributes.data(), attributes.size());
        if (error == ENOENT) return 0;
        if (error != 0) return error;
    }
    return EBUSY;
}

int PolicyRouting::AddLocalRoute(uint32_t table) {
    const rtmsg route = LocalRouteHeader();
    const std::vector<unsigned char> attributes = LocalRouteAttributes(table);
    return Send(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, &route, sizeof(route),
                attributes.data(), attributes.size());
}

int PolicyRouting::RemoveLocalRoute(uint32_t table) {
    const rtmsg route = LocalRouteHeader();
    const std::vector<unsigned char> attributes = LocalRouteAttributes(table);
    for (int i = 0; i < kMaxLeftovers; ++i) {
        const int error = Send(RTM_DELROUTE, 0, &route, sizeof(route), attributes.data(),
                               attributes.size());
        if (error == ESRCH || error == ENOENT) return 0;
        if (error != 0) return error;
    }
    return EBUSY;
}

}  // namespace orvane::zarare
