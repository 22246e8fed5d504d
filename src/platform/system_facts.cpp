/*
 * Collects descriptive system facts, reading files under a root folder so that a fixture tree can
 * stand in for "/". The OS name and version come from os-release, and the processor name from the
 * first "model name" in cpuinfo. The display adapter comes from the lowest-numbered DRM card with
 * readable PCI vendor and device ids: its pci.ids name is preferred, then its kernel driver, then
 * the raw ids. The processor family and wow64 come from the running system, not from root.
 */
#include "platform/system_facts.h"

#include <dirent.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace orvane::platform {

namespace {

std::string Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// An os-release value: shell-style, either bare or in one pair of quotes;
// inside double quotes \ escapes ", \, $ and `.
std::string UnquoteOsRelease(std::string_view value) {
    std::string raw = Trim(value);
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
        return raw.substr(1, raw.size() - 2);
    }
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string out;
        // The loop stops before the closing quote. The "i + 2" test keeps a backslash just before
        // that quote literal. For example, "A \"B\"" in quotes becomes A "B", and any other
        // escaped character keeps its backslash.
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 2 < raw.size()) {
                const char next = raw[i + 1];
                if (next == '"' || next == '\\' || next == '$' || next == '`') {
                    out.push_back(next);
                    ++i;
                    continue;
                }
            }
            out.push_back(raw[i]);
        }
        return out;
    }
    return raw;
}

void ReadOsRelease(const std::string& root, SystemFacts& facts) {
    std::string text;
    // /etc/os-release wins; /usr/lib/os-release is the fallback the format
    // defines.
    if (!ReadWholeFile(JoinPath(root, "etc/os-release"), text) &&
        !ReadWholeFile(JoinPath(root, "usr/lib/os-release"), text)) {
        return;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const auto eq = trimmed.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimmed.substr(0, eq);
        // Lines are read in order, so a repeated key leaves its last value.
        if (key == "PRETTY_NAME") {
            facts.os_name = UnquoteOsRelease(std::string_view(trimmed).substr(eq + 1));
        } else if (key == "VERSION_ID") {
            facts.os_detail = UnquoteOsRelease(std::string_view(trimmed).substr(eq + 1));
        }
    }
}

std::string ReadProcessorName(const std::string& root) {
    std::string text;
    if (!ReadWholeFile(JoinPath(root, "proc/cpuinfo"), text)) return {};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Only the first processor's line is used.
        if (Trim(std::string_view(line).substr(0, colon)) == "model name") {
            return Trim(std::string_view(line).substr(colon + 1));
        }
    }
    return {};
}

std::optional<std::string> ReadHexId(const std::string& path) {
    std::string text;
    if (!ReadFilePrefix(path, 64, text)) return std::nullopt;
    std::string id = Trim(text);
    // "0x10de" becomes "10de" and "0x1" becomes "0001". A bare "0x" is kept and then fails the hex
    // check. More than four digits is refused. Lowercase matches the lowercase ids compared in
    // LookUpPciName.
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) id = id.substr(2);
    if (id.empty() || id.size() > 4) return std::nullopt;
    for (char& c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    id.insert(0, 4 - id.size(), '0');
    return id;
}

// "<vendor> <device>" from a pci.ids file; "<vendor> Device <id>" when only
// the vendor is listed. nullopt when the file or the vendor is missing.
std::optional<std::string> LookUpPciName(const std::string& pci_ids, const std::string& vendor,
                                         const std::string& device) {
    std::string text;
    if (!ReadWholeFile(pci_ids, text)) return std::nullopt;
    std::istringstream lines(text);
    std::optional<std::string> vendor_name;
    auto hex_prefix = [](const std::string& line, std::size_t at) {
        if (line.size() < at + 4) return std::string();
        std::string id = line.substr(at, 4);
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return id;
    };
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // A line without a tab is a vendor, a class heading or something else. One tab starts a
        // device of the current vendor, and two tabs start a subsystem, which is skipped.
        if (line[0] != '\t') {
            if (vendor_name) break;               // the vendor's devices are over
            if (line.rfind("C ", 0) == 0) break;  // device classes follow the vendors
            // The name starts after the four-digit id and is trimmed of the separating blanks.
            if (hex_prefix(line, 0) == vendor) vendor_name = Trim(line.substr(4));
            continue;
        }
        if (!vendor_name || line.size() < 2 || line[1] == '\t') continue;
        // Device lines carry the tab, four digits, then blanks before the name, hence the offset
        // of 5.
        if (hex_prefix(line, 1) == device) return *vendor_name + " " + Trim(line.substr(5));
    }
    // The vendor was found but the device was not, for example "<vendor> Device 2484".
    if (vendor_name) return *vendor_name + " Device " + device;
    return std::nullopt;
}

std::string ReadDisplayAdapter(const std::string& root) {
    const std::string drm = JoinPath(root, "sys/class/drm");
    DIR* dir = opendir(drm.c_str());
    if (dir == nullptr) return {};
    // Cards only ("card1"), not their connectors ("card1-HDMI-A-1") or
    // render nodes, by number: card10 comes after card2.
    std::vector<std::pair<unsigned long, std::string>> cards;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // "card" plus one to eight digits, so the number always fits in unsigned long for stoul.
        if (name.size() <= 4 || name.size() > 12 || name.compare(0, 4, "card") != 0) continue;
        if (!std::all_of(name.begin() + 4, name.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        cards.emplace_back(std::stoul(name.substr(4)), name);
    }
    closedir(dir);
    // Pairs sort by number first, so card2 comes before card10.
    std::sort(cards.begin(), cards.end());
    for (const auto& [number, name] : cards) {
        const std::string device_folder = JoinPath(drm, name + "/device");
        const auto vendor = ReadHexId(JoinPath(device_folder, "vendor"));
        const auto device = ReadHexId(JoinPath(device_folder, "device"));
        if (!vendor || !device) continue;  // a virtual card without a PCI device
        for (const char* ids : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
            if (auto named = LookUpPciName(JoinPath(root, ids), *vendor, *device)) return *named;
        }
        std::string uevent;
        if (ReadFilePrefix(JoinPath(device_folder, "uevent"), 4096, uevent)) {
            std::istringstream lines(uevent);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("DRIVER=", 0) == 0 && !Trim(line.substr(7)).empty()) {
                    return Trim(line.substr(7));
                }
            }
        }
        // The first card with both ids returns here whatever else is found, so later cards are
        // only tried after ones without PCI ids.
        return "PCI " + *vendor + ":" + *device;
    }
    return {};
}

}  // namespace

std::string ProcessorFamily(std::string_view machine) {
    if (machine == "x86_64") return "AMD X8664 Processor";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
        return "Intel Pentium Processor";
    }
    if (machine == "ia64") return "Intel IA64 Processor";
    return {};
}

SystemFacts ReadSystemFacts(const std::string& root) {
    SystemFacts facts;
    ReadOsRelease(root, facts);
    facts.processor_name = ReadProcessorName(root);
    utsname info{};
    // uname describes the running kernel, so this fact ignores root.
    if (uname(&info) == 0) facts.processor_family = ProcessorFamily(info.machine);
    facts.wow64 = IsWow64();
    facts.display_adapter = ReadDisplayAdapter(root);
    return facts;
}

}  // namespace orvane::platform
