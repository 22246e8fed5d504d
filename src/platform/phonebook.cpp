/*
 * Finds one section of INI-style phonebook text and gives typed access to its keys.
 * ReadPhonebookEntry reads at most 1 MiB and hands the text to ParsePhonebookEntry, which trims
 * each line, matches headers with SameName and collects Key=Value pairs into a PhonebookEntry;
 * callers then query it through Get and GetNumber.
 */
#include "platform/phonebook.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files.h"

namespace orvane::platform {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so a CRLF line loses its CR; an all-blank line
// gives "".
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Section names compare without regard to ASCII case, every byte counted (a
// name with a NUL in it is not the entry of the same prefix).
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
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
    // strtol sets errno only on failure, so a stale ERANGE left from earlier would otherwise
    // reject a good value.
    errno = 0;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    // Out of range is no number: clamped, it could pass for another value.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
    // The whole stored value must be consumed: "12x" stops at 'x', and "12" followed by a NUL and
    // more bytes stops before the string's end, so both give fallback.
    return end != nullptr && *end == '\0' && end == found->second.c_str() + found->second.size()
               ? value
               : fallback;
}

std::optional<PhonebookEntry> ParsePhonebookEntry(const std::string& text,
                                                  const std::string& entry) {
    std::optional<PhonebookEntry> result;
    bool inside = false;
    std::size_t start = 0;
    // The <= lets a last line without '\n' be read; text ending in '\n' just adds one empty pass.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            if (inside) break;  // the entry ended
            // A header without its ']' names no entry: the keys under it
            // belong to nobody.
            const auto close = line.find(']');
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            // The name kept is the file's own spelling; only the first matching section is read,
            // as any later header breaks the loop.
            inside = SameName(name, entry);
            if (inside) result = PhonebookEntry{name, {}};
            continue;
        }
        if (!inside) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // result is set whenever inside is; emplace keeps a duplicate key's first value, and
        // "Key=" stores an empty value.
        result->values.emplace(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)));
    }
    return result;
}

std::optional<PhonebookEntry> ReadPhonebookEntry(const std::string& path,
                                                 const std::string& entry) {
    std::string text;
    if (!ReadFilePrefix(path, 1 << 20, text)) return std::nullopt;
    return ParsePhonebookEntry(text, entry);
}

}  // namespace orvane::platform
