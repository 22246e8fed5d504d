// The datagrams the driver program sends to the client's notice port: one
// JSON object of at most 512 bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::zarare {

inline constexpr std::size_t kReportLimit = 512;

struct FlowFigures {
    uint64_t tcp_up = 0;
    uint64_t udp_up = 0;
    uint64_t tcp_down = 0;
    uint64_t udp_down = 0;
};

std::string RunNextReport();
// Redirection runs, through this node.
std::string RunOkReport(const std::string& node);
// Redirection goes on through another node, after the one before failed.
std::string RunNodeReport(const std::string& node);
// A candidate failed.
std::string RunErrorReport(const std::string& address);
// The bytes since the previous figures, as decimal texts.
std::string FlowReport(const FlowFigures& figures);
// The game server addresses, blank-separated, over as many datagrams as
// keep each within the limit; none for an empty list.
std::vector<std::string> AddressListReports(const std::vector<std::string>& addresses,
                                            std::size_t limit = kReportLimit);
// The driver program gives up; a text too long is cut at a character
// boundary so that the datagram stays within the limit.
std::string GiveUpReport(std::string_view text, std::size_t limit = kReportLimit);

}  // namespace orvane::zarare
