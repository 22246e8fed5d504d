// The updater's command line: whatever text reaches it goes through the
// first decoding step, the decipher with the service key, and the reading of
// the description, as the updater does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ticket_cipher.h"
#include "core/update_description.h"
#include "function/update_jobs.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const orvane::TicketCipher cipher("0123456789abcdefghijklmnopqrstuv");
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string text = orvane::function::ParameterText(orvane::platform::Utf8ToUtf16(input));
    if (!text.empty()) text = cipher.Decipher(text);
    // The input itself also stands for a deciphered description.
    for (const std::string* description : {static_cast<const std::string*>(&text), &input}) {
        (void)orvane::ParseUpdateDescription(*description);
    }
    return 0;
}
