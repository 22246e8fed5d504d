/*
 * Unpacks an update archive into a folder under rules that keep every written path inside it, and
 * reads a package's manifest without unpacking. UnpackArchive reads headers in order with a reader
 * limited to tar and zip, uncompressed or compressed with gzip, xz or zstd. It normalizes and
 * checks each name, type, link target and declared size, then rewrites the name to a path under
 * the destination and hands the entry to a disk writer. The first entry can be required to be the
 * manifest: it is read into memory, judged by the caller's check_manifest and only then written.
 * Any refusal returns at once and leaves what was already written in place.
 */
#include "function/secure_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "function/package_manifest.h"
#include "platform/file_handle.h"

namespace orvane::function {

namespace {

// The block size handed to archive_read_open_fd for reading the package file.
constexpr std::size_t kReadBlock = 256 * 1024;
constexpr std::size_t kShownNameLimit = 120;

// These let Reader and Writer free their libarchive handles on every early return.
struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// An entry's name as the user may see it: printable and short, since it
// comes from the archive.
std::string Shown(std::string_view name) {
    // Stops at 120 bytes and appends "...". Control characters become '?', so a name from the
    // archive cannot break the text shown to the user.
    std::string out;
    for (char c : name) {
        if (out.size() >= kShownNameLimit) {
            out += "...";
            break;
        }
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return out;
}

// The formats and compressions a package may use, and no outside programs:
// a filter libarchive would run as a separate program is left out.
Reader OpenReader(platform::FileHandle& file) {
    Reader reader(archive_read_new());
    if (!reader) return reader;
    archive* a = reader.get();
    archive_read_support_format_tar(a);
    archive_read_support_format_zip(a);
    archive_read_support_filter_none(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_zstd(a);
    // When the file cannot be opened as a supported archive, the reader comes back empty, and
    // callers treat that as a damaged package.
    if (archive_read_open_fd(a, file.fd(), kReadBlock) != ARCHIVE_OK) reader.reset();
    return reader;
}

// "a/./b//c/" -> "a/b/c"; false for an absolute name or one with "..".
bool NormalName(std::string_view name, std::string& out) {
    // An absolute name is refused here, before the walk begins.
    out.clear();
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    // The condition <= lets the part after the last slash be seen, even when it is empty.
    // "a/./b//c/" yields the parts a, ., b, "", c and "", which become "a/b/c". "./" yields an
    // empty name and true, which UnpackArchive takes as the top folder.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(start, slash - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out.append(part);
        }
        start = slash + 1;
    }
    return true;
}

int Percent(archive* reader, long long size) {
    if (size <= 0) return 100;
    // Counts the raw, still-compressed bytes read from the file, so the percentage follows the
    // package file. For example, 30 MiB read of a 120 MiB package gives 25.
    const long long read = archive_filter_bytes(reader, -1);
    if (read >= size) return 100;
    return static_cast<int>(read * 100 / size);
}

PackageStatus WriteFailure(archive* writer) {
    const int error = archive_errno(writer);
    // A full disk or an exceeded quota gets its own code. Any other errno gets the system's text,
    // and failing both, libarchive's own message is shown.
    if (error == ENOSPC || error == EDQUOT) return PackageFailure(kPackageNoSpace);
    if (error > 0) return PackageFailure(kPackageWriteFailed, std::strerror(error));
    const char* why = archive_error_string(writer);
    return PackageFailure(kPackageWriteFailed, why != nullptr ? Shown(why) : "");
}

PackageStatus ReadFailure(archive* reader) {
    const char* why = archive_error_string(reader);
    return PackageFailure(kPackageDamaged, why != nullptr ? Shown(why) : "");
}

// Reads the rest of the entry's data into text, at most limit bytes.
bool ReadSmallEntry(archive* reader, std::size_t limit, std::string& text) {
    // The size is checked before each append, so text never grows past limit; an entry of exactly
    // limit bytes is accepted.
    text.clear();
    char buffer[8192];
    for (;;) {
        const la_ssize_t n = archive_read_data(reader, buffer, sizeof(buffer));
        if (n < 0) return false;
        if (n == 0) return true;
        if (text.size() + static_cast<std::size_t>(n) > limit) return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool IsManifestEntry(archive_entry* entry, const std::string& name) {
    // The manifest must be a regular file and not a hard link. A declared size must fit the limit.
    // An entry without a declared size is still bounded, because ReadSmallEntry stops at the
    // limit.
    return name == kManifestName && archive_entry_filetype(entry) == AE_IFREG &&
           archive_entry_hardlink(entry) == nullptr &&
           (!archive_entry_size_is_set(entry) ||
            archive_entry_size(entry) <= static_cast<la_int64_t>(kManifestLimit));
}

}  // namespace

bool LinkStaysInside(std::string_view entry, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // The entry is already normalized, so its slash count is the number of folders the link sits
    // below.
    std::size_t depth = 0;  // folders above the link
    for (char c : entry) depth += c == '/' ? 1 : 0;
    std::size_t ups = 0;
    bool named = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string_view::npos) slash = target.size();
        const std::string_view part = target.substr(start, slash - start);
        // A ".." is allowed only before any named part, so "x/../.." is refused even though it
        // climbs only once overall.
        if (part == "..") {
            if (named) return false;
            ++ups;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = slash + 1;
    }
    // For entry "lib/a/link" the depth is 2, so "../../x" is accepted and "../../../x" is refused.
    return ups <= depth;
}

PackageStatus ReadArchiveManifest(platform::FileHandle& archive_file, std::string& manifest_text) {
    Reader reader = OpenReader(archive_file);
    if (!reader) return PackageFailure(kPackageDamaged);
    archive_entry* entry = nullptr;
    // Only the first header is read. An empty archive means no manifest, and a libarchive warning
    // still lets the entry through.
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) return PackageFailure(kPackageBadManifest);
    if (r < ARCHIVE_WARN) return ReadFailure(reader.get());
    const char* raw = archive_entry_pathname(entry);
    std::string name;
    if (raw == nullptr || !NormalName(raw, name) || !IsManifestEntry(entry, name) ||
        !ReadSmallEntry(reader.get(), kManifestLimit, manifest_text)) {
        return PackageFailure(kPackageBadManifest);
    }
    return {};
}

PackageStatus UnpackArchive(platform::FileHandle& archive_file, const std::string& destination,
                            const UnpackOptions& options) {
    // The archive's size is used only for the progress percentage.
    const long long archive_size = archive_file.Size();
    Reader reader = OpenReader(archive_file);
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) return PackageFailure(kPackageDamaged);
    // Every name is checked here and given the destination in front, so the
    // written paths are absolute on purpose; libarchive still refuses ".."
    // and any link on the way.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                       ARCHIVE_EXTRACT_NO_OVERWRITE |
                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    const UnpackLimits& limits = options.limits;
    // Names are kept after normalization, so "a/b" and "./a//b" count as the same entry.
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> links;
    // total counts the data bytes actually handed to the writer, across all entries.
    std::uint64_t total = 0;
    std::size_t count = 0;
    int reported = -1;
    for (;;) {
        if (options.stop.stop_requested()) return PackageFailure(kPackageStopped);
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return ReadFailure(reader.get());
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) return PackageFailure(kPackageDamaged);
        const std::string_view raw_name(raw);
        std::string name;
        if (!NormalName(raw_name, name)) return PackageFailure(kPackageUnsafeEntry, Shown(raw_name));
        // first is taken before the count grows, so it marks the first header read, even when that
        // is the top folder.
        const bool first = count == 0;
        // The top folder counts as an entry toward max_entries.
        if (++count > limits.max_entries) return PackageFailure(kPackageTooLarge);

        std::string manifest_text;
        // The manifest's data is consumed from the reader here, before its header is written. Its
        // stored text is what is written further down.
        if (first && options.check_manifest) {
            if (!IsManifestEntry(entry, name) ||
                !ReadSmallEntry(reader.get(), kManifestLimit, manifest_text)) {
                return PackageFailure(kPackageBadManifest);
            }
            PackageStatus verdict = options.check_manifest(manifest_text);
            if (!verdict.ok()) return verdict;
        }

        const auto type = archive_entry_filetype(entry);
        if (name.empty()) {
            // The archive's own top folder ("./"): that is the destination.
            if (type == AE_IFDIR) continue;
            return PackageFailure(kPackageUnsafeEntry, Shown(raw_name));
        }
        // Beyond NormalName, this refuses control characters, backslashes and names longer than
        // 1024 bytes.
        if (!IsPlainRelativePath(name)) return PackageFailure(kPackageUnsafeEntry, Shown(raw_name));
        if (archive_entry_hardlink(entry) != nullptr) {
            return PackageFailure(kPackageUnsafeEntry, Shown(raw_name) + " (硬链接)");
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !LinkStaysInside(name, target)) {
                return PackageFailure(kPackageUnsafeEntry,
                                      Shown(raw_name) + " -> " + Shown(target ? target : ""));
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return PackageFailure(kPackageUnsafeEntry, Shown(raw_name) + " (特殊文件)");
        }
        if (!names.insert(name).second) {
            return PackageFailure(kPackageUnsafeEntry, Shown(raw_name) + " (重复)");
        }
        // Nothing is written through a link of the package itself.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            if (links.count(name.substr(0, slash)) != 0) {
                return PackageFailure(kPackageUnsafeEntry, Shown(raw_name));
            }
        }
        if (type == AE_IFLNK) links.insert(name);
        if (archive_entry_size_is_set(entry)) {
            const la_int64_t declared = archive_entry_size(entry);
            // The total is compared as max_total_bytes - total so the sum cannot overflow; total
            // never passes max_total_bytes because every addition is checked the same way first.
            if (declared < 0 || static_cast<std::uint64_t>(declared) > limits.max_entry_bytes ||
                static_cast<std::uint64_t>(declared) > limits.max_total_bytes - total) {
                return PackageFailure(kPackageTooLarge, Shown(raw_name));
            }
        }

        // Directories get 0755. A regular file gets 0755 when it carries any execute bit and 0644
        // otherwise. Links keep whatever the archive gives.
        if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, 0755);
        } else if (type == AE_IFREG) {
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644);
        }
        // The destination is put in front of the checked name, which is why the disk writer
        // receives absolute paths.
        const std::string path = destination + "/" + name;
        archive_entry_set_pathname(entry, path.c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_OK) return WriteFailure(writer.get());

        if (type == AE_IFREG) {
            if (first && options.check_manifest) {
                if (archive_write_data(writer.get(), manifest_text.data(), manifest_text.size()) !=
                    static_cast<la_ssize_t>(manifest_text.size())) {
                    return WriteFailure(writer.get());
                }
            } else {
                for (;;) {
                    if (options.stop.stop_requested()) return PackageFailure(kPackageStopped);
                    const void* data = nullptr;
                    std::size_t size = 0;
                    la_int64_t offset = 0;
                    const int d = archive_read_data_block(reader.get(), &data, &size, &offset);
                    if (d == ARCHIVE_EOF) break;
                    if (d < ARCHIVE_WARN) return ReadFailure(reader.get());
                    // Sparse entries jump ahead: the end of the data counts.
                    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
                    if (offset < 0 || end > limits.max_entry_bytes) {
                        return PackageFailure(kPackageTooLarge, Shown(raw_name));
                    }
                    if (size > limits.max_total_bytes - total) {
                        return PackageFailure(kPackageTooLarge, Shown(raw_name));
                    }
                    total += size;
                    if (archive_write_data_block(writer.get(), data, size, offset) < ARCHIVE_OK) {
                        return WriteFailure(writer.get());
                    }
                    if (options.progress) {
                        // Progress is reported per data block, and only when the whole percent
                        // changes.
                        const int percent = Percent(reader.get(), archive_size);
                        if (percent != reported) options.progress(reported = percent);
                    }
                }
            }
        }
        // Every entry is finished here, including folders and links, which have no data.
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_OK) return WriteFailure(writer.get());
    }
    // An archive with no entries at all cannot carry the manifest the caller asked for.
    if (count == 0 && options.check_manifest) return PackageFailure(kPackageBadManifest);
    // Folder modes and times are set at the close.
    if (archive_write_close(writer.get()) < ARCHIVE_OK) return WriteFailure(writer.get());
    // Makes sure the caller sees 100 even when the last block reported less, or when no data block
    // reported at all.
    if (options.progress && reported != 100) options.progress(100);
    return {};
}

}  // namespace orvane::function
