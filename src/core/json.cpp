/*
 * Wraps jsoncpp: Parse first counts nesting with NestingDepth, then runs a reader with a stack
 * limit and cuts its errors down to a position. Member and Item return one shared static null for
 * anything missing, so lookups chain without checks. The typed As readers refuse booleans and
 * numbers that do not fit, while the Loose readers coerce instead. Both writers emit UTF-8
 * unescaped.
 */
#include "core/json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace orvane::json {

namespace {

const Json::Value& Null() {
    // A function-local static, so every reference returned to a caller stays valid for the whole
    // program.
    static const Json::Value null;
    return null;
}

// The place of the first fault, as "line L, column C", from the reader's
// report; its own wording may quote the text around the fault, which in our
// files can be part of a key, so only the place is kept.
std::string FaultPlace(const std::string& errors) {
    unsigned line = 0;
    unsigned column = 0;
    const std::size_t at = errors.find("Line ");
    if (at == std::string::npos ||
        std::sscanf(errors.c_str() + at, "Line %u, Column %u", &line, &column) != 2) {
        return "not JSON";
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// Brackets inside strings, escaped quotes included, are not counted, and a closer at depth 0 is
// ignored, so depth never drops below zero. For {"a":"[[",[1]} the result is 2.
int NestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // Returns as soon as the limit is passed, so past the limit the result is limit + 1.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<Json::Value> Parse(std::string_view text, std::string* why,
                                 const ParseOptions& options) {
    // Counted before the reader sees it: past its own limit the reader
    // throws, and below that limit it still recurses once per level.
    if (NestingDepth(text, options.max_depth) > options.max_depth) {
        if (why) *why = "nested deeper than " + std::to_string(options.max_depth);
        return std::nullopt;
    }
    Json::CharReaderBuilder builder;
    if (options.strict) Json::CharReaderBuilder::strictMode(&builder.settings_);
    // A second bound inside the reader, one above the depth the count has already allowed.
    builder.settings_["stackLimit"] = options.max_depth + 1;
    builder.settings_["collectComments"] = false;
    Json::Value root;
    std::string errors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            if (why) *why = FaultPlace(errors);
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
    return root;
}

// The key is passed as a pointer range, so the view need not end in a NUL.
const Json::Value& Member(const Json::Value& value, std::string_view key) {
    if (!value.isObject()) return Null();
    const Json::Value* found = value.find(key.data(), key.data() + key.size());
    return found ? *found : Null();
}

const Json::Value& Item(const Json::Value& value, Json::ArrayIndex index) {
    if (!value.isArray() || index >= value.size()) return Null();
    return value[index];
}

std::optional<int64_t> AsInt64(const Json::Value& value) {
    // Booleans are refused, so true never reads as 1. A whole double in range passes, so 3.0 reads
    // as 3 while 3.5 reads as missing.
    if (value.isBool() || !value.isInt64()) return std::nullopt;
    return value.asInt64();
}

std::optional<uint64_t> AsUInt64(const Json::Value& value) {
    if (value.isBool() || !value.isUInt64()) return std::nullopt;
    return value.asUInt64();
}

std::optional<int32_t> AsInt32(const Json::Value& value) {
    if (value.isBool() || !value.isInt()) return std::nullopt;
    return value.asInt();
}

std::optional<double> AsDouble(const Json::Value& value) {
    // jsoncpp's isDouble also holds for integers, so 7 reads as 7.0.
    if (value.isBool() || !value.isDouble()) return std::nullopt;
    return value.asDouble();
}

std::optional<bool> AsBool(const Json::Value& value) {
    if (!value.isBool()) return std::nullopt;
    return value.asBool();
}

std::optional<std::string> AsText(const Json::Value& value) {
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

const Json::Value& Object(const Json::Value& object, std::string_view key) {
    const Json::Value& member = Member(object, key);
    return member.isObject() ? member : Null();
}

const Json::Value& Array(const Json::Value& object, std::string_view key) {
    const Json::Value& member = Member(object, key);
    return member.isArray() ? member : Null();
}

std::string LooseText(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    // isInt64 also holds for whole doubles in range, so 2.0 gives "2"; 2.5 falls through to the
    // double branch.
    if (value.isInt64()) return std::to_string(value.asInt64());
    if (value.isUInt64()) return std::to_string(value.asUInt64());
    if (value.isDouble()) return value.asString();
    return {};
}

int64_t LooseInteger(const Json::Value& value) {
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
    if (value.isBool()) return value.asBool() ? 1 : 0;
    if (value.isInt64()) return value.asInt64();
    // Reached only above the int64 range, so the value saturates to the maximum.
    if (value.isUInt64()) return kMost;
    if (value.isDouble()) {
        const double d = value.asDouble();
        if (!std::isfinite(d)) return 0;
        // 9.2e18 sits just under 2^63 (about 9.223e18), which keeps the cast in range; the values
        // between the two saturate a little early.
        if (d >= 9.2e18) return kMost;
        if (d <= -9.2e18) return kLeast;
        return static_cast<int64_t>(d);
    }
    if (value.isString()) {
        // strtoll skips leading blanks and stops at the first non-digit, so "12abc" gives 12 and
        // "abc" gives 0.
        errno = 0;
        return std::strtoll(value.asCString(), nullptr, 10);  // saturates out of range
    }
    return 0;
}

namespace {

std::string Write(const Json::Value& value, const char* indentation) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace

std::string Compact(const Json::Value& value) { return Write(value, ""); }

// The writer leaves no final newline, so one is added here.
std::string Indented(const Json::Value& value) { return Write(value, "  ") + "\n"; }

}  // namespace orvane::json
