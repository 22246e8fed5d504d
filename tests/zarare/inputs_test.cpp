// The enciphered lists of the command line: candidates and process names
// deciphered with the driver key; entries that do not decipher are left out
// with a reason.
#include "zarare/inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/ticket_cipher.h"
#include "support/test_deployment.h"

namespace orvane::zarare {
namespace {

// The same key enciphers the test data and deciphers it, so each entry round-trips unless a test
// uses another key on purpose.
constexpr const char* kKey = test::kTestDriverKey;

// Passing another key gives text that deciphering with kKey must reject.
std::string Enciphered(const std::string& plain, const char* key = kKey) {
    return TicketCipher(key).Encipher(plain);
}

// Region 0 repeats the node's own address and port, and the apps repeat Star.exe, so the
// deduplication is exercised.
CommandLine Line() {
    CommandLine line;
    line.node = "10.208.0.2";
    line.node_port = 8388;
    line.notice_port = 10002;
    line.regions[0] = {Enciphered("10.208.0.3:8388"), Enciphered("10.208.0.2:8388")};
    line.regions[3] = {Enciphered("10.208.0.4:443")};
    line.apps = {Enciphered("Star.exe"), Enciphered("星海助手.exe"), Enciphered("Star.exe")};
    return line;
}

TEST(InputsTest, CandidatesInOrderWithTheNodeOfTheLineFirstAndNoneTwice) {
    // Expected order: the node first with origin -c, then entries by region, with region 0 as -CH
    // and region 3 as -JAP. The copy of the node and the second Star.exe are dropped.
    const DriverInputs inputs = DecipherInputs(Line(), kKey);
    EXPECT_TRUE(inputs.problems.empty()) << inputs.problems.front();
    ASSERT_EQ(inputs.candidates.size(), 3u);
    EXPECT_EQ(inputs.candidates[0].address, "10.208.0.2");
    EXPECT_EQ(inputs.candidates[0].origin, "-c");
    EXPECT_EQ(inputs.candidates[1].address, "10.208.0.3");
    EXPECT_EQ(inputs.candidates[1].origin, "-CH");
    EXPECT_EQ(inputs.candidates[2].address, "10.208.0.4");
    EXPECT_EQ(inputs.candidates[2].port, 443);
    EXPECT_EQ(inputs.candidates[2].origin, "-JAP");
    EXPECT_EQ(inputs.process_names, (std::vector<std::string>{"Star.exe", "星海助手.exe"}));
}

TEST(InputsTest, TheSingleListStandsForTheRegions) {
    CommandLine line = Line();
    line.node_port = 0;  // a smart line without a port of its own
    line.single = true;
    line.single_list = {Enciphered("10.208.0.5:8389")};
    // With single set, only the single list yields a candidate: neither the node, whose port is 0,
    // nor the regions of Line() add one.
    const DriverInputs inputs = DecipherInputs(line, kKey);
    ASSERT_EQ(inputs.candidates.size(), 1u);
    EXPECT_EQ(inputs.candidates[0].address, "10.208.0.5");
    EXPECT_EQ(inputs.candidates[0].origin, "-single");
}

TEST(InputsTest, EntriesThatDoNotDecipherAreLeftOutWithTheirReason) {
    CommandLine line = Line();
    line.node = "not an address";
    line.regions = {};
    // Each -HK entry but the last fails: it is not ciphertext, was enciphered with another key,
    // has no port, or has port 0.
    line.regions[1] = {"garbage", Enciphered("10.208.0.6:8388", "zyxwvutsrqponmlkjihgfedcbazyxwvu"),
                       Enciphered("10.208.0.6"), Enciphered("10.208.0.6:0"),
                       Enciphered("10.208.0.6:8388")};
    // Each -app entry but the last fails: it is too long, has a slash, is empty, holds a control
    // byte, is not valid UTF-8, or is not ciphertext.
    line.apps = {Enciphered(std::string(300, 'g')), Enciphered("bin/game"), Enciphered(""),
                 Enciphered("game\x01"), Enciphered("\xc3\x28.exe"), "!!", Enciphered("game")};
    const DriverInputs inputs = DecipherInputs(line, kKey);
    ASSERT_EQ(inputs.candidates.size(), 1u);
    EXPECT_EQ(inputs.candidates[0].address, "10.208.0.6");
    EXPECT_EQ(inputs.process_names, std::vector<std::string>{"game"});
    // Ten problems: four from -HK and six from -app, while the bad node adds none. Entries are
    // numbered from 1 within their own list.
    ASSERT_EQ(inputs.problems.size(), 10u);
    EXPECT_EQ(inputs.problems[0], "-HK entry 1 does not decipher to address:port");
    EXPECT_EQ(inputs.problems[4], "-app entry 1 is longer than a file name may be");
    EXPECT_EQ(inputs.problems[5], "-app entry 2 does not decipher to a process name");
}

struct CandidateText {
    std::string_view text;
    bool valid;
};

class CandidateTextTest : public ::testing::TestWithParam<CandidateText> {};

TEST_P(CandidateTextTest, IsAnAddressAndAPort) {
    Candidate candidate;
    EXPECT_EQ(ParseCandidate(GetParam().text, candidate), GetParam().valid) << GetParam().text;
}

// Only a four-part dotted address with a plain decimal port from 1 to 65535 passes; a host name, a
// sign, a leading blank, a three-part address or an empty port fails.
INSTANTIATE_TEST_SUITE_P(Texts, CandidateTextTest,
                         ::testing::Values(CandidateText{"1.2.3.4:1", true},
                                           CandidateText{"255.255.255.255:65535", true},
                                           CandidateText{"1.2.3.4:65536", false},
                                           CandidateText{"1.2.3.4:", false},
                                           CandidateText{"1.2.3:80", false},
                                           CandidateText{"node.example:80", false},
                                           CandidateText{"1.2.3.4:+80", false},
                                           CandidateText{" 1.2.3.4:80", false},
                                           // A zero byte must not hide what follows
                                           // it from the address check.
                                           CandidateText{std::string_view("1.2.3.4\0;x:80", 13),
                                                         false},
                                           CandidateText{"", false}));

// Names of 255 'a' bytes pass and 256 fail; either slash fails, as does text that is not
// well-formed UTF-8.
TEST(InputsTest, ProcessNamesAreFileNames) {
    EXPECT_TRUE(ValidProcessName("wow.exe"));
    EXPECT_TRUE(ValidProcessName("英雄联盟.exe"));
    EXPECT_TRUE(ValidProcessName(std::string(255, 'a')));
    EXPECT_FALSE(ValidProcessName(std::string(256, 'a')));
    EXPECT_FALSE(ValidProcessName("a/b"));
    EXPECT_FALSE(ValidProcessName("a\\b"));
    EXPECT_FALSE(ValidProcessName("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(ValidProcessName("\xc0\xaf"));      // overlong "/"
}

}  // namespace
}  // namespace orvane::zarare
