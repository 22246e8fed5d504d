// Facts about the computer that stay put across reboots and kernel updates.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

struct SystemFacts {
    std::string os_name;           // PRETTY_NAME of os-release
    std::string os_detail;         // VERSION_ID of os-release
    bool wow64 = false;            // see IsWow64()
    std::string processor_name;    // "model name" of /proc/cpuinfo
    std::string processor_family;  // "AMD X8664 Processor" for x86-64, ...
    std::string display_adapter;   // first DRM card's PCI device name, or ""
};

// Reads the facts below root ("/" normally; tests pass a fixture tree with
// etc/os-release, proc/cpuinfo, sys/class/drm/..., usr/share/misc/pci.ids).
// A fact that cannot be read stays empty.
SystemFacts ReadSystemFacts(const std::string& root = "/");

// Processor family text for a kernel machine name (uname -m): "x86_64" ->
// "AMD X8664 Processor", "i386".."i686" -> "Intel Pentium Processor", "ia64"
// -> "Intel IA64 Processor", anything else "".
std::string ProcessorFamily(std::string_view machine);

}  // namespace orvane::platform
