#include "platform/phonebook.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvane::platform {

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string PhonebookEntry::Get(const std::string& key, const std::string& fallback) const {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

long PhonebookEntry::GetNumber(const std::string& key, long fallback) const {
    const auto found = values.find(key);
    if (found == values.end() || found->second.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? value : fallback;
}

std::optional<PhonebookEntry> ParsePhonebookEntry(const std::string& text, const std::string& entry) {
    std::optional<PhonebookEntry> result;
    bool inside = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            if (inside) break;  // the entry ended
            const auto close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? line.npos : close - 1);
            inside = strcasecmp(name.c_str(), entry.c_str()) == 0;
            if (inside) result = PhonebookEntry{name, {}};
            continue;
        }
        if (!inside) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        result->values.emplace(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
    return result;
}

std::optional<PhonebookEntry> ReadPhonebookEntry(const std::string& path, const std::string& entry) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    text.resize(1 << 20);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return ParsePhonebookEntry(text, entry);
}

}  // namespace orvane::platform
