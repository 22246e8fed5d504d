// Making update packages: an archive whose first entry is the manifest,
// followed by a folder's tree, and its detached signature beside it. Shared
// by the orvane-package tool, the stand-in's update and the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "function/package_manifest.h"

namespace orvane::package_tool {

enum class ArchiveFormat { kTar, kTarGzip, kZip };

// By the name's ending: ".zip", ".tar.gz" or ".tgz", anything else tar.
ArchiveFormat FormatForName(std::string_view name);

// One entry of an archive written from memory.
struct ArchiveItem {
    enum Kind { kFile, kFolder, kLink, kHardLink, kFifo, kDevice };
    std::string name;
    Kind kind = kFile;
    std::string data;       // a file's bytes
    unsigned mode = 0644;   // permission bits
    std::string target;     // a link's text, a hard link's entry name
};

// Writes the items in order, names exactly as given (so tests can make
// archives no packer should). False with a reason.
bool WriteArchive(const std::string& path, const std::vector<ArchiveItem>& items,
                  ArchiveFormat format, std::string& error);

// The manifest as the first entry, then every file, folder and symbolic link
// under folder (links kept as links), in name order. Files stream from disk.
bool MakePackage(const std::string& folder, const function::PackageManifest& manifest,
                 const std::string& archive, ArchiveFormat format, std::string& error);

// Writes SignaturePathFor(archive) with a 64-byte secret key.
bool SignPackage(const std::string& archive, std::string_view secret_key, std::string& error);

// Key files hold one line of Base64.
bool WriteKeyFile(const std::string& path, std::string_view raw_key, bool secret,
                  std::string& error);
bool ReadKeyFile(const std::string& path, std::size_t expected_size, std::string& raw_key,
                 std::string& error);

}  // namespace orvane::package_tool
