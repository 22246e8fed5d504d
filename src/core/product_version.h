// The version of this build of the client, as the update check reports it
// and as update packages are compared with.
#pragma once

namespace orvane {

inline constexpr const char* kUpdateVersion = "12";

}  // namespace orvane
