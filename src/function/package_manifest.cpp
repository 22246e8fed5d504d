/*
 * Parses, checks and writes an update package's manifest, and compares dotted versions.
 * ParseManifest reads strict JSON and takes the three text members. It then holds the version to
 * IsVersion and the program to IsPlainRelativePath. InstalledVersion reads a folder's own manifest
 * through ParseManifest and picks the newer of that version and a fallback. CompareVersions relies
 * on both sides having passed IsVersion, because VersionParts checks nothing itself.
 */
#include "function/package_manifest.h"

#include <json/json.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <vector>

#include "core/json.h"
#include "platform/files.h"

namespace orvane::function {

namespace {

// Splits on dots and builds each number digit by digit with no checks: "8.0.12" gives {8, 0, 12}
// and an empty string gives {0}. Only text that IsVersion accepts belongs here.
std::vector<unsigned long> VersionParts(std::string_view version) {
    std::vector<unsigned long> parts;
    unsigned long value = 0;
    for (char c : version) {
        if (c == '.') {
            parts.push_back(value);
            value = 0;
        } else {
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
    }
    parts.push_back(value);
    return parts;
}

}  // namespace

// parts starts at 1 because a version without dots is one number. The limit of nine digits keeps
// each part below 10^9, so VersionParts cannot overflow unsigned long.
bool IsVersion(std::string_view version) {
    int parts = 1;
    int digits = 0;
    for (char c : version) {
        if (c == '.') {
            // Each dot must close a non-empty part, so ".1" and "1..2" fail at a dot, and the
            // ninth dot fails because it would open a ninth part.
            if (digits == 0 || ++parts > 8) return false;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 9) return false;
        } else {
            return false;
        }
    }
    // Rejects an empty string and a trailing dot such as "1.2.".
    return digits > 0;
}

int CompareVersions(std::string_view a, std::string_view b) {
    std::vector<unsigned long> left = VersionParts(a);
    std::vector<unsigned long> right = VersionParts(b);
    // The shorter list is padded with zeros, so "8.0" against "8.0.1" compares {8,0,0} with
    // {8,0,1} and gives -1. Parts compare as numbers, so "10" is newer than "9".
    const std::size_t n = std::max(left.size(), right.size());
    left.resize(n, 0);
    right.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

bool IsPlainRelativePath(std::string_view path) {
    if (path.empty() || path.size() > 1024 || path.front() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // A trailing slash or "a//b" leaves an empty part and fails, as do "." and ".." anywhere
        // along the path.
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool ParseManifest(std::string_view text, PackageManifest& out, std::string& error) {
    if (text.size() > kManifestLimit) {
        error = "the manifest is too long";
        return false;
    }
    json::ParseOptions options;
    options.strict = true;
    std::string why;
    const std::optional<Json::Value> root = json::Parse(text, &why, options);
    if (!root || !root->isObject()) {
        error = root ? "the manifest is not a JSON object" : "the manifest is not JSON (" + why + ")";
        return false;
    }
    // The members are filled into a local copy and moved into out only after every check, so out
    // is unchanged on any failure.
    PackageManifest parsed;
    // The members are checked in order, and the first one that is missing, not text or empty is
    // named in the error.
    for (auto [member, field] : {std::pair{"product", &parsed.product},
                                 std::pair{"version", &parsed.version},
                                 std::pair{"program", &parsed.program}}) {
        std::optional<std::string> value = json::Text(*root, member);
        if (!value || value->empty()) {
            error = std::string("the manifest has no \"") + member + "\" text";
            return false;
        }
        *field = std::move(*value);
    }
    if (!IsVersion(parsed.version)) {
        error = "the manifest's version is not dotted numbers";
        return false;
    }
    if (!IsPlainRelativePath(parsed.program)) {
        error = "the manifest's program is not a path inside the package";
        return false;
    }
    out = std::move(parsed);
    return true;
}

std::string FormatManifest(const PackageManifest& manifest) {
    Json::Value root(Json::objectValue);
    root["product"] = manifest.product;
    root["version"] = manifest.version;
    root["program"] = manifest.program;
    return json::Indented(root);
}

std::string InstalledVersion(const std::string& folder, std::string_view product,
                             const std::string& fallback) {
    std::string text;
    PackageManifest manifest;
    std::string error;
    // The read asks for one byte more than kManifestLimit, so a longer file still trips
    // ParseManifest's length check. A missing file, a bad manifest or another product's manifest
    // all give the fallback.
    if (!platform::ReadFilePrefix(platform::JoinPath(folder, kManifestName), kManifestLimit + 1,
                                  text) ||
        !ParseManifest(text, manifest, error) || manifest.product != product) {
        return fallback;
    }
    // A fallback that is not a version cannot be compared, so the already-checked manifest version
    // wins. Manifest "13" against fallback "12.4" gives "13"; against "13.0" the two are equal and
    // "13.0" is returned.
    if (!IsVersion(fallback) || CompareVersions(manifest.version, fallback) > 0) {
        return manifest.version;
    }
    return fallback;
}

}  // namespace orvane::function
