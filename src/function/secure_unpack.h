// Unpacking an archive (tar, optionally gzip-, xz- or zstd-compressed, or
// zip) into a folder of ours with libarchive, refusing whatever could reach
// outside it or swamp the disk: absolute names, ".." parts, links leading
// out of the folder, hard links, devices, FIFOs and sockets, an entry named
// twice, and sizes (declared or actual) beyond the limits. Modes keep only
// the read, write and execute bits (no set-user-ID); owners are not
// restored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "function/package_status.h"

namespace orvane::platform {
class FileHandle;
}

namespace orvane::function {

struct UnpackLimits {
    std::uint64_t max_entry_bytes = 512ull * 1024 * 1024;
    std::uint64_t max_total_bytes = 1024ull * 1024 * 1024;
    std::size_t max_entries = 65536;
};

struct UnpackOptions {
    UnpackLimits limits;
    // With the percentage of the archive read so far.
    std::function<void(int percent)> progress;
    std::stop_token stop;
    // When set, the archive's first entry must be the manifest (a regular
    // file "manifest.json" of at most kManifestLimit bytes); it is given its
    // text before anything is written, and a failure it returns ends the
    // unpacking there.
    std::function<PackageStatus(std::string_view manifest_text)> check_manifest;
};

// Unpacks the archive, read from where the handle stands, into destination,
// which must be an existing folder reached without links (ResolvedPath). On
// failure the folder may hold part of the archive: the caller unpacks into a
// fresh folder and removes it. Codes: kPackageUnsafeEntry, kPackageTooLarge,
// kPackageDamaged, kPackageNoSpace, kPackageWriteFailed, kPackageStopped,
// kPackageBadManifest and those of check_manifest.
PackageStatus UnpackArchive(platform::FileHandle& archive, const std::string& destination,
                            const UnpackOptions& options);

// Only the manifest: the archive's first entry must be it. Codes:
// kPackageBadManifest, kPackageDamaged.
PackageStatus ReadArchiveManifest(platform::FileHandle& archive, std::string& manifest_text);

// Whether a link at entry (a relative path inside the folder) whose text is
// target stays inside the folder: a relative target whose only ".." parts
// lead it, at most as many as entry has folders above it. (A ".." after a
// name could climb out of a folder that is itself a link.)
bool LinkStaysInside(std::string_view entry, std::string_view target);

}  // namespace orvane::function
