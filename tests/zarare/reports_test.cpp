// The datagrams to the client: their exact texts, and lists and give-up
// texts kept within one datagram of 512 bytes.
#include "zarare/reports.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace orvane::zarare {
namespace {

// Exact texts, so key order (IP before state) and the absence of spaces are part of what the
// client gets.
TEST(ReportsTest, TextsAreTheMessagesTheClientKnows) {
    EXPECT_EQ(RunNextReport(), R"({"state":"runnext"})");
    EXPECT_EQ(RunOkReport("10.208.0.2"), R"({"IP":"10.208.0.2","state":"runOK"})");
    EXPECT_EQ(RunNodeReport("10.208.0.9"), R"({"IP":"10.208.0.9","state":"runnode"})");
    EXPECT_EQ(RunErrorReport("10.0.0.9"), R"({"IP":"10.0.0.9","state":"runerror"})");
    FlowFigures figures;
    figures.tcp_up = 1;
    figures.udp_up = 2;
    figures.tcp_down = 3;
    // The largest uint64, 2^64 − 1. Flow figures are carried as strings, so every digit must
    // survive.
    figures.udp_down = 18446744073709551615ull;
    const auto flow = json::Parse(FlowReport(figures), nullptr, {.strict = true});
    ASSERT_TRUE(flow);
    EXPECT_EQ(json::Text(*flow, "TCPFlowUpload"), "1");
    EXPECT_EQ(json::Text(*flow, "UDPFlowUpload"), "2");
    EXPECT_EQ(json::Text(*flow, "TCPFlowDownload"), "3");
    EXPECT_EQ(json::Text(*flow, "UDPFlowDownload"), "18446744073709551615");
    EXPECT_EQ(GiveUpReport("所有加速节点都无法连接"), R"({"drive":"所有加速节点都无法连接"})");
}

// Two hundred addresses of 10 to 14 characters joined by spaces far exceed 512 bytes. Every piece
// must parse strictly and stay within the limit, and the pieces read in order must give back
// exactly the input list.
TEST(ReportsTest, AddressListsAreSplitToStayWithinADatagram) {
    std::vector<std::string> addresses;
    for (int i = 0; i < 200; ++i) {
        addresses.push_back("10." + std::to_string(i) + ".255." + std::to_string(i % 250));
    }
    const std::vector<std::string> reports = AddressListReports(addresses);
    EXPECT_GT(reports.size(), 1u);
    std::vector<std::string> told;
    for (const std::string& report : reports) {
        EXPECT_LE(report.size(), kReportLimit);
        const auto parsed = json::Parse(report, nullptr, {.strict = true});
        ASSERT_TRUE(parsed) << report;
        const std::string list = json::Text(*parsed, "IPList").value_or("");
        std::size_t start = 0;
        // The <= counts the piece after the last space. min turns npos into the end. For "a b":
        // start 0, end 1 gives "a"; start 2, end 3 gives "b"; start 4 stops.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(' ', start), list.size());
            told.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    EXPECT_EQ(told, addresses);
    // No addresses means no report at all, not one with an empty list.
    EXPECT_TRUE(AddressListReports({}).empty());
    EXPECT_EQ(AddressListReports({"1.2.3.4", "5.6.7.8"}), std::vector<std::string>{R"({"IPList":"1.2.3.4 5.6.7.8"})"});
    // What is no address is left out: escaped, it could outgrow a datagram.
    EXPECT_EQ(AddressListReports({std::string(300, '\\'), "1.2.3.4", "1.2.3", "x"}),
              std::vector<std::string>{R"({"IPList":"1.2.3.4"})"});
}

// 300 times "节" (3 bytes) plus a quote makes 1200 bytes, more still once each quote is escaped.
// The cut must fit 512, keep over 200 bytes, and leave a strict-parsing prefix of the text, so
// neither a character nor an escape is split.
TEST(ReportsTest, ALongGiveUpTextIsCutAtACharacter) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "节\"";
    const std::string report = GiveUpReport(text);
    EXPECT_LE(report.size(), kReportLimit);
    const auto parsed = json::Parse(report, nullptr, {.strict = true});
    ASSERT_TRUE(parsed) << report;
    const std::string kept = json::Text(*parsed, "drive").value_or("");
    EXPECT_GT(kept.size(), 200u);
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
}

}  // namespace
}  // namespace orvane::zarare
