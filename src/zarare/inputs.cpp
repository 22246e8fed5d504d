/*
 * Turns the command line's enciphered lists into checked candidate nodes and process names.
 * DecipherInputs builds one cipher from the driver key, adds the -c node first, then either the
 * single list or each region list through AddList. AddList deciphers and parses each entry, and
 * AddCandidate drops repeats of an address and port pair. App entries are then deciphered, checked
 * with ValidProcessName and kept once each in first-seen order. Each rejected entry adds one
 * problem line naming its option and its 1-based position.
 */
#include "zarare/inputs.h"

#include <arpa/inet.h>

#include <charconv>
#include <set>
#include <utility>

#include "core/ticket_cipher.h"
#include "platform/driver_program.h"

namespace orvane::zarare {
namespace {

// Byte limit for a process name; DecipherInputs also uses it to choose which problem text to
// report.
constexpr std::size_t kMaxName = 255;

bool ParseAddress(std::string_view text, uint32_t& out) {
    // inet_pton reads up to a zero byte; what followed it would go on in
    // the candidate's text into the rules.
    if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) {
        return false;
    }
    // The copy gives inet_pton the zero-terminated string it needs, which a string_view does not
    // promise.
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return false;
    // The address stays in network byte order, as inet_pton writes it.
    out = address.s_addr;
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool Utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        uint32_t code = 0;
        // The lead byte's high bits give the sequence length: 110xxxxx means 2 bytes, 1110xxxx
        // means 3 and 11110xxx means 4. A stray continuation byte (10xxxxxx) or 0xF8 and above
        // fails.
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // The smallest code point that needs each length. For C3 A9 the code is (0x03<<6)|0x29 =
        // 0xE9, which is at least 0x80, so it passes. The overlong C0 80 gives 0 and fails.
        static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

void AddCandidate(DriverInputs& inputs, std::set<std::pair<uint32_t, uint16_t>>& seen,
                  Candidate candidate) {
    // On a repeat, the earlier candidate and its origin are kept, so the -c node wins over a list
    // entry.
    if (!seen.insert({candidate.address_be, candidate.port}).second) return;
    inputs.candidates.push_back(std::move(candidate));
}

void AddList(DriverInputs& inputs, std::set<std::pair<uint32_t, uint16_t>>& seen,
             const TicketCipher& cipher, const std::vector<std::string>& entries,
             const std::string& origin) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Candidate candidate;
        if (!ParseCandidate(cipher.Decipher(entries[i]), candidate)) {
            inputs.problems.push_back(origin + " entry " + std::to_string(i + 1) +
                                      " does not decipher to address:port");
            continue;
        }
        candidate.origin = origin;
        AddCandidate(inputs, seen, std::move(candidate));
    }
}

}  // namespace

bool ParseCandidate(std::string_view text, Candidate& out) {
    // Splits at the last colon. Any earlier colon stays in the address part, where inet_pton
    // rejects it.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    uint32_t address = 0;
    if (!ParseAddress(text.substr(0, colon), address)) return false;
    const std::string_view port_text = text.substr(colon + 1);
    // Five digits at most, all checked, so from_chars cannot overflow int. For example, 99999 is
    // read and then fails the range check, and 00080 becomes 80.
    if (port_text.empty() || port_text.size() > 5) return false;
    for (char c : port_text) {
        if (c < '0' || c > '9') return false;
    }
    int port = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port < 1 || port > 65535) return false;
    // out changes only after every check has passed.
    out.address = std::string(text.substr(0, colon));
    out.address_be = address;
    out.port = static_cast<uint16_t>(port);
    return true;
}

bool ValidProcessName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName || !Utf8(name)) return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and above are allowed here because Utf8 has already checked them. DEL (0x7f)
        // is rejected as a control character.
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

DriverInputs DecipherInputs(const CommandLine& line, const std::string& driver_key) {
    DriverInputs inputs;
    const TicketCipher cipher(driver_key);
    std::set<std::pair<uint32_t, uint16_t>> seen;

    Candidate first;
    // A node port of 0 skips -c. A -c that does not parse is dropped without a problem line.
    if (line.node_port > 0 &&
        ParseCandidate(line.node + ":" + std::to_string(line.node_port), first)) {
        first.origin = "-c";
        AddCandidate(inputs, seen, std::move(first));
    }
    if (line.single) {
        AddList(inputs, seen, cipher, line.single_list, "-single");
    } else {
        for (std::size_t i = 0; i < line.regions.size(); ++i) {
            // Each region list's origin is the option name at the same index in
            // kDriverRegionOptions.
            AddList(inputs, seen, cipher, line.regions[i], platform::kDriverRegionOptions[i]);
        }
    }

    std::set<std::string> names;
    for (std::size_t i = 0; i < line.apps.size(); ++i) {
        const std::string name = cipher.Decipher(line.apps[i]);
        if (!ValidProcessName(name)) {
            inputs.problems.push_back("-app entry " + std::to_string(i + 1) +
                                      (name.size() > kMaxName
                                           ? " is longer than a file name may be"
                                           : " does not decipher to a process name"));
            continue;
        }
        // A repeated name is skipped silently, with no problem line.
        if (names.insert(name).second) inputs.process_names.push_back(name);
    }
    return inputs;
}

}  // namespace orvane::zarare
