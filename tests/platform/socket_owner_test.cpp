/*
 * Checks how the kernel's UDP socket table is read, and the questions answered from it: which
 * socket is bound to an address and port, which user owns it, and whether a given process holds
 * it. The first test passes single table lines to ParseUdpTableLine and compares each parsed
 * field. The second binds a real loopback socket, asks FindUdpSocket, ProcessHoldsSocket and
 * DatagramFromProcess about it, and asks again after closing it.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(UdpTable, LinesOfTheKernelsTable) {
    struct Case {
        const char* line;
        bool parsed;
        const char* address;
        uint16_t port;
        uid_t uid;
        uint64_t inode;
    };
    // Address and port are hex in the table: 0x2712 is 10002 and 0xE0F5 is 57589. The header line,
    // an empty line, a line cut after the state column, a non-hex address digit, a three-digit
    // port and a non-numeric uid are all refused.
    const Case cases[] = {
        {"  2389: 0100007F:2712 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000"
         "        0 412345 2 0000000000000000 0",
         true, "127.0.0.1", 10002, 1000, 412345},
        {"   12: 00000000:E0F5 0100007F:2712 01 00000000:00000000 00:00000000 00000000     0"
         "        0 99 2 0000000000000000 0",
         true, "0.0.0.0", 57589, 0, 99},
        {"   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode ref pointer drops",
         false, "", 0, 0, 0},
        {"", false, "", 0, 0, 0},
        {"  1: 0100007F:2712 00000000:0000 07", false, "", 0, 0, 0},
        {"  1: 0100007G:2712 00000000:0000 07 00000000:00000000 00:00000000 00000000  0 0 1 2",
         false, "", 0, 0, 0},
        {"  1: 0100007F:271 00000000:0000 07 00000000:00000000 00:00000000 00000000  0 0 1 2",
         false, "", 0, 0, 0},
        {"  1: 0100007F:2712 00000000:0000 07 00000000:00000000 00:00000000 00000000  x 0 1 2",
         false, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto entry = ParseUdpTableLine(c.line);
        ASSERT_EQ(entry.has_value(), c.parsed) << c.line;
        if (!entry) continue;
        in_addr address{};
        // address_be goes into s_addr unchanged, so the expected dotted text comes out only if the
        // field is kept in network byte order.
        address.s_addr = entry->address_be;
        EXPECT_STREQ(inet_ntoa(address), c.address) << c.line;
        EXPECT_EQ(entry->port, c.port) << c.line;
        EXPECT_EQ(entry->uid, c.uid) << c.line;
        EXPECT_EQ(entry->inode, c.inode) << c.line;
    }
}

// A socket of this process, bound on loopback: found in the table, held by
// this process and by no other.
TEST(UdpTable, ASocketIsKnownByItsOwnerAndItsHolder) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero from the value-initialisation, so the kernel picks a free port, and
    // getsockname reads that port back.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    socklen_t size = sizeof(local);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
    const uint16_t port = ntohs(local.sin_port);

    const auto found = FindUdpSocket(local.sin_addr.s_addr, port);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->uid, geteuid());
    EXPECT_EQ(ProcessHoldsSocket(getpid(), found->inode), true);
    // An inode number far from the socket's own is not held by this process.
    EXPECT_EQ(ProcessHoldsSocket(getpid(), found->inode + 1000000), false);
    EXPECT_TRUE(DatagramFromProcess(local.sin_addr.s_addr, port, getpid()));
    // Neither the parent process nor pid 0 holds the socket, so only the binding process counts.
    EXPECT_FALSE(DatagramFromProcess(local.sin_addr.s_addr, port, getppid()));
    EXPECT_FALSE(DatagramFromProcess(local.sin_addr.s_addr, port, 0));
    close(fd);
    // Once closed, the socket leaves the table, so the same query now fails.
    EXPECT_FALSE(DatagramFromProcess(local.sin_addr.s_addr, port, getpid()));
}

}  // namespace
}  // namespace orvane::platform
