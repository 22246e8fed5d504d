/*
 * Works out which process sent a local UDP datagram. ParseUdpTableLine reads lines of
 * /proc/net/udp into address, port, owner uid and socket inode. FindUdpSocket uses it to find the
 * socket bound to the sender's address and port. ProcessHoldsSocket searches the process's fd
 * links for "socket:[inode]". DatagramFromProcess joins these steps: the socket must exist, its
 * uid must match the owner of /proc/<pid>, and the process must hold the socket wherever its
 * descriptors can be read.
 */
#include "platform/socket_owner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

// The next blank-separated field of text, consumed.
std::string_view NextField(std::string_view& text) {
    // Only spaces separate fields. A run of spaces is skipped, and an empty view means the line
    // has run out.
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

template <class Number>
bool ParseNumber(std::string_view text, int base, Number& out) {
    if (text.empty()) return false;
    // The whole field must be digits of the base and fit in Number. A trailing character or an
    // overflow makes the parse fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<UdpSocketEntry> ParseUdpTableLine(std::string_view line) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when
    //  retrnsmt uid timeout inode ..."
    std::string_view rest = line;
    std::vector<std::string_view> fields;
    for (int i = 0; i < 10; ++i) {
        const std::string_view field = NextField(rest);
        if (field.empty()) return std::nullopt;
        fields.push_back(field);
    }
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    if (colon != 8 || local.size() != 13) return std::nullopt;
    UdpSocketEntry entry;
    uint32_t address = 0;
    uint16_t port = 0;
    uint64_t uid = 0;
    // The address is the in-memory value of the network-order address,
    // printed as a native number: read back, it is that value again.
    if (!ParseNumber(local.substr(0, 8), 16, address) || !ParseNumber(local.substr(9), 16, port) ||
        !ParseNumber(fields[7], 10, uid) || !ParseNumber(fields[9], 10, entry.inode)) {
        return std::nullopt;
    }
    entry.address_be = address;
    entry.port = port;
    entry.uid = static_cast<uid_t>(uid);
    return entry;
}

std::optional<UdpSocketEntry> FindUdpSocket(uint32_t address_be, uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        const auto entry = ParseUdpTableLine(line);
        if (!entry || entry->port != port) continue;
        // The first line in table order wins, either an exact address or a socket bound to any
        // address (0) on that port.
        if (entry->address_be == address_be || entry->address_be == 0) return entry;
    }
    return std::nullopt;
}

std::optional<bool> ProcessHoldsSocket(pid_t pid, uint64_t inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool held = false;
    while (const dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof(target));
        // readlink gives no NUL, so only the returned length is compared.
        if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
            held = true;
            break;
        }
    }
    closedir(descriptors);
    return held;
}

bool DatagramFromProcess(uint32_t address_be, uint16_t port, pid_t pid) {
    if (pid <= 0) return false;
    const auto socket = FindUdpSocket(address_be, port);
    if (!socket) return false;
    struct stat process {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) return false;
    if (socket->uid != process.st_uid) return false;
    const std::optional<bool> held = ProcessHoldsSocket(pid, socket->inode);
    // When the fd folder cannot be read, the uid match above is the whole test, as the header
    // describes.
    return held.value_or(true);
}

}  // namespace orvane::platform
