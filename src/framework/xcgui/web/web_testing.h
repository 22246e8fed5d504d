// Hooks for tests of the web views. Nothing in the programs calls these.
#pragma once

#include <string>
#include <string_view>

#include "framework/xcgui/xcgui.h"

namespace xweb_testing {

// Addresses the view refused so far: loads, the page's own navigations and
// new-view requests that were not http(s).
int RefusedCountForTesting(HXCGUI web);
// The Chromium switches the engine was started with.
std::string EngineFlagsForTesting();
// The switches XWeb_Init would start the engine with, given those already set.
std::string ComposeEngineFlagsForTesting(std::string_view existing, bool software_rendering,
                                         bool accessibility = false);

}  // namespace xweb_testing
