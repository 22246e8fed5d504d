// Thread entries and event handlers run their work through RunGuarded: what
// escapes one handler is logged and goes no further, so one fault cannot end
// the process with tunnels and routes left up behind it.
#pragma once

#include <functional>
#include <string_view>

namespace orvane {

// Runs body; an exception it lets out is logged under where. False when one
// did.
bool RunGuarded(std::string_view where, const std::function<void()>& body);

}  // namespace orvane
