/*
 * Wraps the jsoncpp reader and the core JSON writers so callers get plain results. Parsing reports
 * failure through its return value and an optional message. MemberText turns one member into the
 * text a parameter would have.
 */
#include "devservice/json_text.h"

#include <json/reader.h>

#include <exception>
#include <memory>

#include "core/json.h"

namespace orvane::devservice {

std::string ToJsonText(const Json::Value& value) { return json::Compact(value); }

std::string ToStyledText(const Json::Value& value) { return json::Indented(value); }

bool ParseJsonText(std::string_view text, Json::Value& out, std::string* error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // failIfExtra makes content after the document, such as the second object in "{} {}", a
    // failure instead of being ignored.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string message;
    Json::Value value;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &value, &message);
    } catch (const std::exception& e) {
        // The reader throws instead of failing when nesting is too deep.
        message = e.what();
    }
    if (!parsed) {
        if (error != nullptr) *error = message;
        return false;
    }
    // out is assigned only after a successful parse, so on failure the caller's value stays as it
    // was.
    out = std::move(value);
    return true;
}

std::string MemberText(const Json::Value& object, const char* name) {
    if (!object.isObject() || !object.isMember(name)) return {};
    const Json::Value& value = object[name];
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isIntegral())
        return value.isUInt64() ? std::to_string(value.asUInt64())
                                : std::to_string(value.asInt64());
    if (value.isDouble()) return ToJsonText(value);
    return {};
}

}  // namespace orvane::devservice
