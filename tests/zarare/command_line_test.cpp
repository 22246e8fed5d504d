// The driver program reads its command line exactly as the client writes it
// (the client's own writer makes the lines here), and refuses anything else
// with a reason.
#include "zarare/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/driver_program.h"

namespace orvane::zarare {
namespace {

// The fields as the client fills them: regions 0 and 3 only, two apps, and a password that the
// parsed line replaces with a descriptor number.
platform::DriverFields ClientFields() {
    platform::DriverFields fields;
    fields.node = "10.208.0.2";
    fields.port = 8388;
    fields.name = "ov_13800000001 vip";
    fields.password = "not on the line";
    fields.udp_cap = "600";
    fields.tcp_cap = "300";
    fields.user_cap = "3";
    fields.time_cap = "7200";
    fields.regions[0] = {"QUJDRA==", "RUZHSA=="};
    fields.regions[3] = {"SklK"};
    fields.apps = {"c3Rhci5leGU=", "aGVscGVy"};
    return fields;
}

ParsedCommandLine Parse(const std::vector<std::string>& args) { return ParseCommandLine(args); }

TEST(CommandLineTest, ReadsTheRegionFormAsTheClientWritesIt) {
    const platform::DriverFields fields = ClientFields();
    // DriverArguments is the client's own writer, so this ties both sides to one format.
    const ParsedCommandLine parsed = Parse(platform::DriverArguments(fields));
    ASSERT_TRUE(parsed.line) << parsed.error;
    const CommandLine& line = *parsed.line;
    EXPECT_FALSE(line.stop);
    EXPECT_EQ(line.node, "10.208.0.2");
    EXPECT_EQ(line.node_port, 8388);
    // ClientFields sets no notice port, descriptor or verbose flag, so 10002, 3 and true are what
    // the client writes on its own.
    EXPECT_EQ(line.notice_port, 10002);
    EXPECT_EQ(line.name, "ov_13800000001 vip");
    EXPECT_EQ(line.password_fd, 3);
    EXPECT_EQ(line.udp_cap, 600);
    EXPECT_EQ(line.tcp_cap, 300);
    EXPECT_EQ(line.user_cap, 3);
    EXPECT_EQ(line.time_cap, 7200);
    EXPECT_FALSE(line.single);
    for (std::size_t i = 0; i < line.regions.size(); ++i) {
        // The message names the region's option, so a mismatch points to the right -XX switch.
        EXPECT_EQ(line.regions[i], fields.regions[i]) << platform::kDriverRegionOptions[i];
    }
    EXPECT_EQ(line.apps, fields.apps);
    EXPECT_TRUE(line.verbose);
}

TEST(CommandLineTest, ReadsTheSingleFormAndEmptyLists) {
    platform::DriverFields fields = ClientFields();
    fields.regions = {};
    fields.single = true;
    // The single form replaces the region lists with one list.
    fields.single_list = {"QUJDRA=="};
    ParsedCommandLine parsed = Parse(platform::DriverArguments(fields));
    ASSERT_TRUE(parsed.line) << parsed.error;
    EXPECT_TRUE(parsed.line->single);
    EXPECT_EQ(parsed.line->single_list, fields.single_list);

    // Six empty regions, as for a smart line without candidates.
    fields = ClientFields();
    fields.regions = {};
    parsed = Parse(platform::DriverArguments(fields));
    ASSERT_TRUE(parsed.line) << parsed.error;
    for (const auto& region : parsed.line->regions) EXPECT_TRUE(region.empty());
}

TEST(CommandLineTest, StopStandsAlone) {
    // A lone "stop" parses; an extra word or an empty argument list is refused.
    EXPECT_TRUE(Parse({"stop"}).line->stop);
    EXPECT_FALSE(Parse({"stop", "now"}).line);
    EXPECT_FALSE(Parse({}).line);
}

TEST(CommandLineTest, SplitsListsAtBlanks) {
    // Runs of blanks and a trailing blank produce no empty entries; an empty string gives an empty
    // list.
    EXPECT_EQ(SplitList(""), std::vector<std::string>{});
    EXPECT_EQ(SplitList("a  b "), (std::vector<std::string>{"a", "b"}));
}

// One broken variant of the client's line, with the text its error must contain and the notice
// port it must still report.
struct Malformed {
    const char* what;
    int index;               // argument to replace (-1: append, -2: drop -app onwards)
    const char* value;
    const char* reason;      // part of the message
    uint16_t notice_port;    // known when the fault comes after -notice
};

class MalformedLineTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedLineTest, IsRefusedWithItsReason) {
    const Malformed& c = GetParam();
    std::vector<std::string> args = platform::DriverArguments(ClientFields());
    if (c.index == -1) {
        args.push_back(c.value);
    } else if (c.index == -2) {
        // -2 cuts the last three arguments, -app, its list and -verbose, following the order given
        // below.
        args.resize(args.size() - 3);
    } else {
        args[static_cast<std::size_t>(c.index)] = c.value;
    }
    const ParsedCommandLine parsed = Parse(args);
    EXPECT_FALSE(parsed.line) << c.what;
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << c.what << ": " << parsed.error;
    // The notice port is reported even on failure once parsing got past -notice, 10002 here; a
    // fault at or before -notice leaves 0.
    EXPECT_EQ(parsed.notice_port, c.notice_port) << c.what;
}

// The client's order: 0 -c, 1 url, 2 -notice, 3 port, 4 -name, 5 name,
// 6 -passwd-fd, 7 fd, 8.. caps, 16.. regions, 28 -app, 29 list, 30 -verbose.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLineTest,
    ::testing::Values(
        Malformed{"no scheme", 1, "10.0.0.1:8388", "ss://@[", 0},
        Malformed{"no port", 1, "ss://@[10.0.0.1]", "]:", 0},
        Malformed{"port too big", 1, "ss://@[10.0.0.1]:65536", "port from 0", 0},
        Malformed{"port not a number", 1, "ss://@[10.0.0.1]:88x", "port from 0", 0},
        Malformed{"bracket inside", 1, "ss://@[10.[0]:1]:88", "names no node", 0},
        Malformed{"notice zero", 3, "0", "-notice", 0},
        Malformed{"notice missing", 2, "-name", "expected -notice", 0},
        Malformed{"empty name", 5, "", "-name must be", 10002},
        Malformed{"name with a newline", 5, "a\nb", "-name must be", 10002},
        Malformed{"password on the line", 6, "-passwd", "-passwd is refused", 10002},
        Malformed{"descriptor of standard input", 7, "0", "-passwd-fd must", 10002},
        Malformed{"cap not a number", 9, "6O0", "-udpcap must be", 10002},
        Malformed{"cap negative", 11, "-3", "-tcpcap must be", 10002},
        Malformed{"region out of order", 16, "-HK", "expected -CH", 10002},
        Malformed{"list with a tab", 29, "a\tb", "control characters", 10002},
        Malformed{"something after", -1, "-debug", "unexpected \"-debug\"", 10002},
        Malformed{"no -app", -2, "", "missing -app", 10002}));

TEST(CommandLineTest, ALongListIsRefusedAndNeverEchoedWhole) {
    std::vector<std::string> args = platform::DriverArguments(ClientFields());
    // Argument 29 is the -app list; 70 KiB of one letter goes past its length limit.
    args[29] = std::string(70 * 1024, 'A');
    ParsedCommandLine parsed = Parse(args);
    EXPECT_FALSE(parsed.line);
    EXPECT_NE(parsed.error.find("-app is too long"), std::string::npos) << parsed.error;

    args = platform::DriverArguments(ClientFields());
    // A 5000-byte extra argument is refused with a message under 100 bytes, so the argument is not
    // echoed in full.
    args.push_back(std::string(5000, 'x'));
    parsed = Parse(args);
    EXPECT_FALSE(parsed.line);
    EXPECT_LT(parsed.error.size(), 100u);
}

}  // namespace
}  // namespace orvane::zarare
