// Reading a remote-access phonebook: INI text, one section per entry
// ("[pellix_jsq]"), "Key=Value" lines. The dialer reads the entry the client
// wrote to learn which tunnel to bring up and how.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane::platform {

// VpnStrategy values of an entry.
inline constexpr int kVpnStrategyPptp = 1;
inline constexpr int kVpnStrategyL2tp = 3;
inline constexpr int kVpnStrategyIkev2 = 7;

struct PhonebookEntry {
    std::string name;
    // Keys as written (their case kept); a key given twice keeps its first
    // value, as the system's reader does.
    std::map<std::string, std::string> values;

    // The value, or fallback when the key is missing.
    std::string Get(const std::string& key, const std::string& fallback = {}) const;
    // The value as a decimal number; fallback when missing, no number or
    // beyond a 32-bit int.
    long GetNumber(const std::string& key, long fallback) const;
    // "VpnStrategy"; -1 when missing.
    int vpn_strategy() const { return static_cast<int>(GetNumber("VpnStrategy", -1)); }
};

// Parses the text and returns the named entry (section names compare without
// regard to case); nullopt when there is no such entry. CRLF or LF lines,
// blanks around keys and values, ';' and '#' comment lines are taken. A
// section header without its ']' names no entry (and ends the one before).
std::optional<PhonebookEntry> ParsePhonebookEntry(const std::string& text,
                                                  const std::string& entry);

// Reads at most 1 MiB of the file and parses it; nullopt when it cannot be
// read or holds no such entry.
std::optional<PhonebookEntry> ReadPhonebookEntry(const std::string& path, const std::string& entry);

}  // namespace orvane::platform
