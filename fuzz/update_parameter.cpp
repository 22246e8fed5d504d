// The updater's command line: whatever text reaches it goes through the
// first decoding step, the decipher with the service key, and the reading of
// the description, as the updater does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "core/json.h"
#include "core/ticket_cipher.h"
#include "function/update_jobs.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const orvane::TicketCipher cipher("0123456789abcdefghijklmnopqrstuv");
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string text = orvane::function::ParameterText(orvane::platform::Utf8ToUtf16(input));
    if (!text.empty()) text = cipher.Decipher(text);
    // The input itself also stands for a deciphered description.
    for (const std::string* description : {static_cast<const std::string*>(&text), &input}) {
        const std::optional<Json::Value> parsed = orvane::json::Parse(*description);
        if (!parsed || !parsed->isObject()) continue;
        for (const char* key : {"UnZip", "UnPack", "Exe", "Zip", "Zip_Run"}) {
            (void)orvane::json::Text(*parsed, key).value_or("");
        }
    }
    return 0;
}
