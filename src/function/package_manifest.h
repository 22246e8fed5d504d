// The manifest of an update package: the archive's first entry,
// "manifest.json", a JSON object naming the product, the version and the
// program to start (a path inside the package):
//
//   {"product": "orvane", "version": "13", "program": "orvane-client"}
//
// It is unpacked with the rest, so an installed folder tells its version.
#pragma once

#include <string>
#include <string_view>

namespace orvane::function {

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr std::size_t kManifestLimit = 64 * 1024;

struct PackageManifest {
    std::string product;
    std::string version;
    std::string program;
};

// Strict JSON with three non-empty strings; the version dotted numbers
// ("13", "8.0.1"), the program a relative path without "." or ".." parts.
// False with a reason otherwise.
bool ParseManifest(std::string_view text, PackageManifest& out, std::string& error);
std::string FormatManifest(const PackageManifest& manifest);

// Up to eight dot-separated numbers of at most nine digits each.
bool IsVersion(std::string_view version);
// <0, 0, >0 as a is older, the same as or newer than b; missing parts count
// as 0 ("8.0" == "8.0.0"). Both must be versions.
int CompareVersions(std::string_view a, std::string_view b);

// A relative path of plain names: not empty, no leading "/", no empty, "."
// or ".." part, no control characters, at most 1024 bytes.
bool IsPlainRelativePath(std::string_view path);

// The version of what is installed in the folder: its manifest's when that
// names the product and is newer than fallback, else fallback.
std::string InstalledVersion(const std::string& folder, std::string_view product,
                             const std::string& fallback);

}  // namespace orvane::function
