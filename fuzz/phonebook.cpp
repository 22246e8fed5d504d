// The phonebook the client writes and the dialer reads back: any text. The
// entry asked for is the product's own name and the first section name the
// text has; what is found must be that entry, with trimmed keys and values,
// and numbers that fit an int or the fallback.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/phonebook.h"

namespace {

using orvane::fuzz::Check;
namespace platform = orvane::platform;

bool Trimmed(const std::string& text) {
    constexpr std::string_view blanks = " \t\r\n";
    return text.empty() || (blanks.find(text.front()) == std::string_view::npos &&
                            blanks.find(text.back()) == std::string_view::npos);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void Look(const std::string& text, const std::string& name, const std::string& path) {
    const auto entry = platform::ParsePhonebookEntry(text, name);
    if (!entry) return;
    Check(entry->name.size() == name.size());
    for (std::size_t i = 0; i < name.size(); ++i) Check(Lower(entry->name[i]) == Lower(name[i]));
    for (const auto& [key, value] : entry->values) {
        Check(Trimmed(key) && Trimmed(value));
        Check(entry->Get(key, "fallback") == value);
        const long number = entry->GetNumber(key, LONG_MIN);
        Check(number == LONG_MIN || (number >= INT_MIN && number <= INT_MAX));
    }
    (void)entry->vpn_strategy();
    // The file gives what the text gives.
    const auto read = platform::ReadPhonebookEntry(path, name);
    Check(read.has_value() && read->name == entry->name && read->values == entry->values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = orvane::fuzz::Scratch().File("rasphone.pbk");
    const std::string text(orvane::fuzz::Text(data, size));
    Check(platform::WriteFileAtomic(path, text));

    Look(text, "pellix_jsq", path);
    const std::size_t open = text.find('[');
    if (open != std::string::npos) {
        const std::size_t close = text.find(']', open);
        if (close != std::string::npos) Look(text, text.substr(open + 1, close - open - 1), path);
    }
    return 0;
}
