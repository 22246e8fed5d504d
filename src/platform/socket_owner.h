// Who sent a datagram on this machine: the kernel's table of UDP sockets
// names the owner and the inode of the sending socket, and a process's
// descriptors name the sockets it holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::platform {

struct UdpSocketEntry {
    uint32_t address_be = 0;  // network byte order; 0 for any address
    uint16_t port = 0;        // host byte order
    uid_t uid = 0;
    uint64_t inode = 0;
};

// One line of the kernel's UDP table (/proc/net/udp), or nullopt for the
// heading or a line that is not one.
std::optional<UdpSocketEntry> ParseUdpTableLine(std::string_view line);

// The socket bound to address:port (or to any address on that port) in this
// network namespace.
std::optional<UdpSocketEntry> FindUdpSocket(uint32_t address_be, uint16_t port);

// Whether the process holds the socket of that inode; nullopt when its
// descriptors cannot be read (another user's process, or gone).
std::optional<bool> ProcessHoldsSocket(pid_t pid, uint64_t inode);

// Whether the datagram from address:port was sent by a socket that the
// process holds. Where the process's descriptors cannot be read (a root
// program seen from an ordinary user), the socket's owner must be the
// process's owner: no other user can send as that one.
bool DatagramFromProcess(uint32_t address_be, uint16_t port, pid_t pid);

}  // namespace orvane::platform
