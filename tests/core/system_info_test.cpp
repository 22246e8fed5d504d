/*
 * Tests DescribeSystem, which turns a platform::SystemFacts into a styled JSON description and a
 * 32-character lowercase hex machine identifier. Most tests start from SampleFacts, change one
 * field, parse the description with test::ParseJson and check it member by member. The identifier
 * is checked against MD5 digests of the five text facts joined without separators, and the wow64
 * flag is shown to affect only the description. The last test calls the no-argument overload,
 * which reads the facts of the computer running the test.
 */
#include "core/system_info.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

#include "platform/system_facts.h"
#include "support/json_parse.h"

namespace orvane {
namespace {

// Every text field is set to a distinct non-empty value, so a test can change one fact and see
// only that change.
platform::SystemFacts SampleFacts() {
    platform::SystemFacts facts;
    facts.os_name = "Debian GNU/Linux 12 (bookworm)";
    facts.os_detail = "12";
    facts.wow64 = false;
    facts.processor_name = "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
    facts.processor_family = "AMD X8664 Processor";
    facts.display_adapter = "UHD Graphics 620";
    return facts;
}

// The empty string also passes, so callers pair this with a length check.
bool IsLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SystemInfo, DescriptionNamesTheFacts) {
    platform::SystemFacts facts = SampleFacts();
    // Non-ASCII text and embedded quotes make the test fail if the description pastes the text
    // unescaped instead of writing a JSON string.
    facts.display_adapter = "显示适配器 \"X\"";
    const Json::Value doc = test::ParseJson(DescribeSystem(facts).description);
    ASSERT_TRUE(doc.isObject());
    // Four members only: os_detail and processor_family feed the identifier but never appear in
    // the description.
    EXPECT_EQ(doc.size(), 4u);
    EXPECT_EQ(doc["os"].asString(), facts.os_name);
    // SampleFacts leaves wow64 false, which the description writes as "X86".
    EXPECT_EQ(doc["Wow"].asString(), "X86");
    EXPECT_EQ(doc["cpu"].asString(), facts.processor_name);
    EXPECT_EQ(doc["display"].asString(), facts.display_adapter);
    // Styled, indented form.
    EXPECT_NE(DescribeSystem(facts).description.find("\n   \""), std::string::npos);
}

TEST(SystemInfo, WowFollowsTheWow64Fact) {
    platform::SystemFacts facts = SampleFacts();
    facts.wow64 = true;
    // wow64 true is written as "X64" and false as "X86"; the member always holds one of the two.
    EXPECT_EQ(test::ParseJson(DescribeSystem(facts).description)["Wow"].asString(), "X64");
    facts.wow64 = false;
    EXPECT_EQ(test::ParseJson(DescribeSystem(facts).description)["Wow"].asString(), "X86");
}

TEST(SystemInfo, MissingDisplayGivesAnEmptyText) {
    platform::SystemFacts facts = SampleFacts();
    // An empty adapter name must still produce the "display" member rather than drop it.
    facts.display_adapter.clear();
    const SystemDescription result = DescribeSystem(facts);
    const Json::Value doc = test::ParseJson(result.description);
    ASSERT_TRUE(doc.isMember("display"));
    EXPECT_EQ(doc["display"], Json::Value(""));
    // The identifier keeps its 32-character form even when a fact is empty.
    EXPECT_EQ(result.machine_id.size(), 32u);
}

// The identifier hashes os_name, os_detail, processor_name, processor_family and display_adapter
// in that order with nothing between them, so "a" through "e" hash as "abcde". Without separators,
// moving text from one field to the next leaves the identifier unchanged.
TEST(SystemInfo, IdentifierIsTheDigestOfTheFactsWithoutSeparators) {
    platform::SystemFacts facts;
    facts.os_name = "a";
    facts.os_detail = "b";
    facts.processor_name = "c";
    facts.processor_family = "d";
    facts.display_adapter = "e";
    // MD5("abcde")
    EXPECT_EQ(DescribeSystem(facts).machine_id, "ab56b4d92b40713acc5af89985d4b786");
    // Nothing known: MD5 of the empty text.
    EXPECT_EQ(DescribeSystem(platform::SystemFacts{}).machine_id,
              "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(SystemInfo, SameFactsShareAnIdentifier) {
    // Two separate calls on equal facts must give equal identifiers, so nothing random or
    // time-based enters the digest.
    EXPECT_EQ(DescribeSystem(SampleFacts()).machine_id, DescribeSystem(SampleFacts()).machine_id);
    platform::SystemFacts other_bitness = SampleFacts();
    other_bitness.wow64 = true;
    EXPECT_EQ(DescribeSystem(other_bitness).machine_id, DescribeSystem(SampleFacts()).machine_id)
        << "the 64-bit flag is not part of the identifier";
}

// Appending "2" to one field at a time shows that each of the five text facts enters the digest.
TEST(SystemInfo, EachFactChangesTheIdentifier) {
    const std::string base = DescribeSystem(SampleFacts()).machine_id;
    using Field = std::string platform::SystemFacts::*;
    // A pointer to member lets one loop visit each text field in turn without repeating the body.
    for (Field field :
         {&platform::SystemFacts::os_name, &platform::SystemFacts::os_detail,
          &platform::SystemFacts::processor_name, &platform::SystemFacts::processor_family,
          &platform::SystemFacts::display_adapter}) {
        platform::SystemFacts facts = SampleFacts();
        facts.*field += "2";
        // Printing the changed field names the fact that failed to move the digest.
        EXPECT_NE(DescribeSystem(facts).machine_id, base) << facts.*field;
    }
}

// Both calls read this machine's facts, so the facts must stay the same within a run.
TEST(SystemInfo, ThisComputerIsDescribedTheSameWayTwice) {
    const SystemDescription first = DescribeSystem();
    const SystemDescription second = DescribeSystem();
    EXPECT_EQ(first.machine_id, second.machine_id);
    EXPECT_EQ(first.description, second.description);
    EXPECT_EQ(first.machine_id.size(), 32u);
    EXPECT_TRUE(IsLowerHex(first.machine_id));
    const Json::Value doc = test::ParseJson(first.description);
    // Values depend on the machine, so only the presence and type of each member are checked.
    for (const char* key : {"os", "Wow", "cpu", "display"}) {
        EXPECT_TRUE(doc[key].isString()) << key;
    }
}

}  // namespace
}  // namespace orvane
