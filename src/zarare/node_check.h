// Whether a candidate's port speaks Shadowsocks (AEAD,
// chacha20-ietf-poly1305). The check opens a connection and sends the salt
// and the first length chunk of a request under the account's key. A
// Shadowsocks server then waits, silent, for the rest; it never answers
// before it has a whole request (not even to a wrong key, by design). So a
// port that refuses, closes at once, or answers with bytes that are not an
// authenticated Shadowsocks stream is not a node to use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zarare/inputs.h"

namespace orvane::zarare {

struct NodeVerdict {
    bool usable = false;
    std::string reason;  // why not, for the log
};

NodeVerdict CheckNode(const Candidate& candidate, const std::string& password, int connect_ms,
                      int listen_ms);

// The pieces of the cipher, public for the tests: the master key from the
// password (EVP_BytesToKey with MD5), the session key from it and a salt
// (HKDF-SHA1, "ss-subkey"), and one sealed chunk (counter nonce).
std::string MasterKey(std::string_view password);
std::string SessionKey(std::string_view master, std::string_view salt);
// plain sealed under key with the nonce counter; empty on a failure.
std::string Seal(std::string_view key, uint64_t counter, std::string_view plain);
// The plain text of sealed, or false when it does not authenticate.
bool Open(std::string_view key, uint64_t counter, std::string_view sealed, std::string& plain);

inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kTagSize = 16;

}  // namespace orvane::zarare
