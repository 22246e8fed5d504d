// Update packages for tests: key pairs, signed (or unsigned) archives made
// from items, a marker program that records its start, and snapshots of
// folders to show that a refusal left one as it was.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "function/package_manifest.h"
#include "function/package_signature.h"
#include "package/package_maker.h"
#include "platform/platform_test_util.h"

namespace orvane::test {

using package_tool::ArchiveItem;

struct TestKeys {
    std::string public_key;  // raw
    std::string secret_key;  // raw
    std::string public_base64() const { return function::KeyToBase64(public_key); }

    static TestKeys Make() {
        TestKeys keys;
        function::MakeSigningKeyPair(keys.public_key, keys.secret_key);
        return keys;
    }
    // The publisher of the tests' packages, and someone else.
    static const TestKeys& Publisher() {
        static const TestKeys keys = Make();
        return keys;
    }
    static const TestKeys& Stranger() {
        static const TestKeys keys = Make();
        return keys;
    }
};

inline function::PackageManifest Manifest(const std::string& version,
                                          const std::string& program = "bin/start",
                                          const std::string& product = "orvane") {
    return {product, version, program};
}

inline ArchiveItem FileItem(const std::string& name, const std::string& data,
                            unsigned mode = 0644) {
    ArchiveItem item;
    item.name = name;
    item.data = data;
    item.mode = mode;
    return item;
}

inline ArchiveItem FolderItem(const std::string& name) {
    ArchiveItem item;
    item.name = name;
    item.kind = ArchiveItem::kFolder;
    item.mode = 0755;
    return item;
}

inline ArchiveItem LinkItem(const std::string& name, const std::string& target,
                            ArchiveItem::Kind kind = ArchiveItem::kLink) {
    ArchiveItem item;
    item.name = name;
    item.kind = kind;
    item.target = target;
    return item;
}

inline ArchiveItem SpecialItem(const std::string& name, ArchiveItem::Kind kind) {
    ArchiveItem item;
    item.name = name;
    item.kind = kind;
    return item;
}

// A program that writes its working folder and arguments, one a line, to
// the file named by ORVANE_TEST_MARKER.
inline const char* kMarkerProgram =
    "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$ORVANE_TEST_MARKER\"\n";

inline ArchiveItem MarkerProgram(const std::string& name = "bin/start") {
    return FileItem(name, kMarkerProgram, 0755);
}

// The items of an ordinary package: the manifest, a program and data.
inline std::vector<ArchiveItem> PackageItems(const function::PackageManifest& manifest,
                                             const std::string& data = "new version") {
    return {FileItem(function::kManifestName, function::FormatManifest(manifest)),
            FolderItem("bin"), MarkerProgram(manifest.program), FileItem("data.txt", data)};
}

// Writes the archive and, with a signer, its signature.
inline std::string WritePackage(const std::string& path, const std::vector<ArchiveItem>& items,
                                const TestKeys* signer = &TestKeys::Publisher()) {
    std::string error;
    if (!package_tool::WriteArchive(path, items, package_tool::FormatForName(path), error)) {
        throw std::runtime_error(error);
    }
    if (signer != nullptr && !package_tool::SignPackage(path, signer->secret_key, error)) {
        throw std::runtime_error(error);
    }
    return path;
}

// Every name under the folder with what it is: a file's bytes, a link's
// text, "<folder>".
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code code;
    if (!fs::exists(fs::symlink_status(folder, code))) return out;
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_symlink(status)) {
            out[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            out[name] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

// A file's bytes, "" when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    return platform::test::TempDir::ReadFile(path);
}

// Waits until a started program has written the file: a shell redirect
// makes it empty first, so being there is not enough.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    return platform::test::WaitFor(
        [&] {
            std::error_code code;
            const std::uintmax_t size = std::filesystem::file_size(path, code);
            return !code && size > 0;
        },
        timeout);
}

// Names in the folder (not below it).
inline std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace orvane::test
