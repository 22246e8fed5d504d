// The stand-in only ever lives on the loopback network: it binds there and
// its control endpoint answers only local peers.
#pragma once

#include <string_view>

namespace orvane::devservice {

// A dotted IPv4 address inside 127.0.0.0/8 (the only addresses we bind).
bool IsLoopbackIpv4(std::string_view address);

// A peer address as the HTTP server reports it: IPv4 loopback, "::1" or an
// IPv4-mapped loopback address.
bool IsLoopbackPeer(std::string_view address);

}  // namespace orvane::devservice
