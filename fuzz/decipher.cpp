// Enciphered texts arrive from the service, the push channel and files the
// user can edit: deciphering any bytes must neither crash nor overrun.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ticket_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static orvane::TicketCipher cipher("0123456789abcdefghijklmnopqrstuv", "1700000000000");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string plain = cipher.Decipher(text);
    // Whatever came out must survive a round trip.
    if (cipher.Decipher(cipher.Encipher(plain)) != plain) __builtin_trap();
    (void)orvane::Base64Decode(text);
    return 0;
}
