// Small JSON helpers shared by the stand-in: compact text out, checked
// parsing in (outside input never throws past these functions).
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace orvane::devservice {

// Compact, UTF-8 kept as it is (no \u escapes), so logs stay readable.
std::string ToJsonText(const Json::Value& value);
// Indented form for the control answers people read by hand.
std::string ToStyledText(const Json::Value& value);

// False when the text is not one complete JSON document.
bool ParseJsonText(std::string_view text, Json::Value& out, std::string* error = nullptr);

// A member as text the way the client writes parameters: strings as they
// are, numbers and booleans in their JSON spelling, anything else empty.
std::string MemberText(const Json::Value& object, const char* name);

}  // namespace orvane::devservice
