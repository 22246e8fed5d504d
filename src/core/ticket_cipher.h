// The client's reversible cipher: a 13-character salt, an MD5 pad, XOR and
// Base64. Shared by requests and answers, the push channel, the saved
// password, the OEM file, the route list and the driver mode.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

// Output byte i = data byte i XOR pad byte (i mod pad length). An empty pad
// gives an empty output.
std::string XorWith(std::string_view data, std::string_view pad);

// Standard Base64 with "=" padding.
std::string Base64Encode(std::string_view data);
// Stops at the first "=" or at the first character outside the alphabet; a
// final group of two or three characters yields one or two bytes.
std::string Base64Decode(std::string_view text);

class TicketCipher {
public:
    // The process-wide cipher, keyed with the deployment's service key.
    static TicketCipher& Instance();

    explicit TicketCipher(std::string key);
    TicketCipher(std::string key, std::string stamp);

    std::string Encipher(std::string_view plain) const;
    std::string Encipher(std::string_view plain, std::string_view salt) const;
    // Empty for input shorter than 26 bytes after decoding.
    std::string Decipher(std::string_view text) const;

    const std::string& stamp() const { return stamp_; }
    std::string key() const;
    // Replaces the key (the service-address bootstrap does so for a moment).
    void SetKey(std::string key);

    // Current time in seconds * 1000 + 600000, in decimal.
    static std::string MakeStamp();
    // 13 characters from 32 to 121.
    static std::string MakeSalt();

private:
    mutable std::mutex key_mutex_;
    std::string key_;
    std::string stamp_;
};

}  // namespace orvane
