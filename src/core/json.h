// The one way the product reads JSON. Text from the network, the helper and
// files on disk is parsed here with a nesting limit, and members are read
// with typed readers: a member that is missing, of another type or out of
// range reads as missing. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace orvane::json {

// Deeper than anything the service, the helper or our files write, and far
// below where the reader's own recursion becomes a danger.
inline constexpr int kMaxDepth = 64;

struct ParseOptions {
    // Strict JSON: no comments, an object or array at the root, no extra
    // text after it, no duplicate keys.
    bool strict = false;
    int max_depth = kMaxDepth;
};

// The document, or nothing with the reason in why (when given): the place
// of the fault ("line 2, column 7") or the nesting limit, never the text.
std::optional<Json::Value> Parse(std::string_view text, std::string* why = nullptr,
                                 const ParseOptions& options = {});

// The deepest nesting of arrays and objects in text, counted outside strings;
// stops counting once past limit.
int NestingDepth(std::string_view text, int limit);

// A member of an object; the null value when value is no object or has no
// such member. Safe on any value (the library's own operator[] throws on
// arrays and scalars).
const Json::Value& Member(const Json::Value& value, std::string_view key);
// An item of an array; the null value when value is no array or too short.
const Json::Value& Item(const Json::Value& value, Json::ArrayIndex index);

// Values of one type. Numbers must be whole and fit the type.
std::optional<int64_t> AsInt64(const Json::Value& value);
std::optional<uint64_t> AsUInt64(const Json::Value& value);
std::optional<int32_t> AsInt32(const Json::Value& value);
std::optional<double> AsDouble(const Json::Value& value);
std::optional<bool> AsBool(const Json::Value& value);
std::optional<std::string> AsText(const Json::Value& value);

// The same for a member of an object.
inline std::optional<int64_t> Int64(const Json::Value& object, std::string_view key) {
    return AsInt64(Member(object, key));
}
inline std::optional<uint64_t> UInt64(const Json::Value& object, std::string_view key) {
    return AsUInt64(Member(object, key));
}
inline std::optional<int32_t> Int32(const Json::Value& object, std::string_view key) {
    return AsInt32(Member(object, key));
}
inline std::optional<double> Double(const Json::Value& object, std::string_view key) {
    return AsDouble(Member(object, key));
}
inline std::optional<bool> Bool(const Json::Value& object, std::string_view key) {
    return AsBool(Member(object, key));
}
inline std::optional<std::string> Text(const Json::Value& object, std::string_view key) {
    return AsText(Member(object, key));
}
// An object or array member; the null value otherwise.
const Json::Value& Object(const Json::Value& object, std::string_view key);
const Json::Value& Array(const Json::Value& object, std::string_view key);

// The service writes some fields as a string one day and a number the next.
// These read either: text of a string, a whole number, a boolean ("true" /
// "false") or another number; an integer of a number (saturated to the
// range), a boolean (1 / 0) or the leading digits of a string. Anything else
// is "" and 0.
std::string LooseText(const Json::Value& value);
int64_t LooseInteger(const Json::Value& value);

// Writing keeps text as its bytes: an escaping writer would turn any that are
// not UTF-8 into other text, which then reads back as something else.
// One line without blanks, for messages and values kept in other texts.
std::string Compact(const Json::Value& value);
// Two-space indentation ending in a newline, for files people may read.
std::string Indented(const Json::Value& value);

}  // namespace orvane::json
