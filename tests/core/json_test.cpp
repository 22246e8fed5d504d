/*
 * Tests orvane::json. Parse returns an optional value and fills in a reason when it fails; it caps
 * nesting at kMaxDepth, counts depth only outside strings, and has a strict mode. The typed
 * readers return nullopt, or a null value, for members that are missing, of the wrong type or out
 * of range, and they never throw. The loose readers turn the mixed forms the service sends into
 * text and into integers clamped to the int64 range.
 */
#include "core/json.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

TEST(JsonParse, HostileTextIsRefusedWithoutThrowing) {
    struct Case {
        const char* label;
        std::string text;
    };
    // Balanced brackets past the depth limit are refused too, and 100 nested objects exceed it, so
    // kMaxDepth is below 100.
    const Case refused[] = {
        {"three thousand [", std::string(3000, '[')},
        {"deep but closed", std::string(200, '[') + std::string(200, ']')},
        {"deep objects",
         [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "{\"a\":";
             return s + "1" + std::string(100, '}');
         }()},
        {"empty", ""},
        {"cut", "{\"ret\":"},
        {"not JSON", "hello"},
    };
    for (const Case& c : refused) {
        std::string why;
        EXPECT_FALSE(Parse(c.text, &why).has_value()) << c.label;
        // Each refusal must also fill in a reason.
        EXPECT_FALSE(why.empty()) << c.label;
    }
}

TEST(JsonParse, DepthIsCountedOutsideStringsOnly) {
    // The 500 brackets, the escaped quote and the brace all sit inside one string, so the depth
    // stays at 1.
    const std::string brackets_in_text = "{\"a\":\"" + std::string(500, '[') + "\\\"{\"}";
    const auto parsed = Parse(brackets_in_text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Text(*parsed, "a"), std::string(500, '[') + "\"{");
    // Exactly kMaxDepth levels parse; one level more is refused.
    const std::string at_limit = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    EXPECT_TRUE(Parse(at_limit).has_value());
    const std::string past = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
    EXPECT_FALSE(Parse(past).has_value());
}

TEST(JsonParse, StrictModeRefusesWhatTheLenientOneTakes) {
    // Trailing text, comments and duplicate keys are accepted only in lenient mode.
    const char* lenient_only[] = {"{\"a\":1} trailing", "// note\n{\"a\":1}", "{\"a\":1,\"a\":2}"};
    for (const char* text : lenient_only) {
        EXPECT_TRUE(Parse(text).has_value()) << text;
        EXPECT_FALSE(Parse(text, nullptr, {.strict = true}).has_value()) << text;
    }
}

TEST(JsonReaders, WrongOrOutOfRangeValuesReadAsMissing) {
    const auto doc = Parse(R"({
        "huge": 18446744073709551615, "big": 9223372036854775807, "negative": -5,
        "int32_over": 2147483648, "half": 1.5, "whole": 3.0, "text": "7", "yes": true,
        "list": [1, 2], "object": {"x": 1}, "null": null
    })");
    ASSERT_TRUE(doc.has_value());
    // The uint64 maximum does not fit in int64, so Int64 gives nullopt while UInt64 gives the
    // value. 3.0 reads as 3, 1.5 does not, and text and booleans never count as numbers.
    EXPECT_EQ(Int64(*doc, "huge"), std::nullopt);
    EXPECT_EQ(UInt64(*doc, "huge"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Int64(*doc, "big"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Int32(*doc, "big"), std::nullopt);
    EXPECT_EQ(Int32(*doc, "int32_over"), std::nullopt);
    EXPECT_EQ(UInt64(*doc, "negative"), std::nullopt);
    EXPECT_EQ(Int32(*doc, "negative"), -5);
    EXPECT_EQ(Int64(*doc, "half"), std::nullopt);
    EXPECT_EQ(Int64(*doc, "whole"), 3);
    EXPECT_EQ(Double(*doc, "half"), 1.5);
    EXPECT_EQ(Int64(*doc, "text"), std::nullopt);
    EXPECT_EQ(Text(*doc, "text"), "7");
    EXPECT_EQ(Text(*doc, "yes"), std::nullopt);
    EXPECT_EQ(Int64(*doc, "yes"), std::nullopt);
    EXPECT_EQ(Bool(*doc, "yes"), true);
    EXPECT_EQ(Bool(*doc, "negative"), std::nullopt);
    EXPECT_EQ(Text(*doc, "missing"), std::nullopt);
    EXPECT_EQ(Text(*doc, "null"), std::nullopt);
    // Array and Object give a null value when the member has the other container type.
    EXPECT_TRUE(Array(*doc, "list").isArray());
    EXPECT_TRUE(Array(*doc, "object").isNull());
    EXPECT_TRUE(Object(*doc, "object").isObject());
    EXPECT_TRUE(Object(*doc, "list").isNull());
}

TEST(JsonReaders, MembersOfArraysAndScalarsAreMissingNotThrown) {
    for (const char* text : {"[1,2]", "\"text\"", "12", "true", "null"}) {
        const auto doc = Parse(text);
        ASSERT_TRUE(doc.has_value()) << text;
        // Member on an array or a scalar gives null, so chained lookups are also null instead of
        // throwing.
        EXPECT_TRUE(Member(*doc, "ret").isNull()) << text;
        EXPECT_EQ(Int64(*doc, "ret"), std::nullopt) << text;
        EXPECT_TRUE(Member(Member(*doc, "a"), "b").isNull()) << text;
    }
    const auto list = Parse("[10, \"x\"]");
    EXPECT_EQ(AsInt64(Item(*list, 0)), 10);
    EXPECT_EQ(AsText(Item(*list, 1)), "x");
    // Item past the end, or on a non-array, gives null.
    EXPECT_TRUE(Item(*list, 2).isNull());
    EXPECT_TRUE(Item(Json::Value("text"), 0).isNull());
}

TEST(JsonReaders, LooseReadersTakeTheServicesMixedForms) {
    struct Case {
        const char* json;
        std::string text;
        int64_t integer;
    };
    // LooseInteger clamps to the int64 bounds, so the uint64 maximum, 1e300 and a 20-digit numeric
    // string all give int64 max. It truncates 2.5 to 2, reads true as 1, and gives 0 for
    // non-numeric text. Containers and null give empty text and 0.
    const Case cases[] = {
        {"\"42\"", "42", 42},
        {"42", "42", 42},
        {"-3", "-3", -3},
        {"true", "true", 1},
        {"false", "false", 0},
        {"18446744073709551615", "18446744073709551615", std::numeric_limits<int64_t>::max()},
        {"1e300", "1.0000000000000001e+300", std::numeric_limits<int64_t>::max()},
        {"-1e300", "-1.0000000000000001e+300", std::numeric_limits<int64_t>::min()},
        {"2.5", "2.5", 2},
        {"\"99999999999999999999\"", "99999999999999999999", std::numeric_limits<int64_t>::max()},
        {"\"abc\"", "abc", 0},
        {"null", "", 0},
        {"[1]", "", 0},
        {"{}", "", 0},
    };
    for (const Case& c : cases) {
        const auto value = Parse(c.json);
        ASSERT_TRUE(value.has_value()) << c.json;
        EXPECT_EQ(LooseText(*value), c.text) << c.json;
        EXPECT_EQ(LooseInteger(*value), c.integer) << c.json;
    }
}

}  // namespace
}  // namespace orvane::json
