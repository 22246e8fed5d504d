/*
 * Turns either in-memory item lists or a folder tree into tar, gzipped tar or zip archives through
 * libarchive, signs finished archives, and reads and writes Base64 key files. Writer owns one
 * libarchive write handle, and calls must go in this order: Open, then for each entry one Header
 * followed by Data for regular files, then Close. Every failure fills the caller's error with
 * libarchive's message or a fallback. NewEntry builds entries with a fixed timestamp, and AddItem
 * maps each item kind onto entry type fields. MakePackage walks the folder, sorts the names,
 * writes the manifest first and streams regular files through AddFileFromDisk.
 */
#include "package/package_maker.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "function/package_signature.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace orvane::package_tool {

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr release libarchive entries with archive_entry_free, so every early return in
// AddItem and AddFileFromDisk still frees its entry.
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

// Wraps one libarchive write handle; a_ stays null until Open, and the destructor frees whatever
// Open allocated, also after a failed Open.
class Writer {
public:
    ~Writer() {
        if (a_ != nullptr) archive_write_free(a_);
    }

    // Selects the container and filters before opening the file: gzip is a filter stacked on the
    // pax tar format, so kTarGzip sets both, in that order. Any step that does not return
    // ARCHIVE_OK, or a failed open of path, ends in Fail with libarchive's reason.
    bool Open(const std::string& path, ArchiveFormat format, std::string& error) {
        a_ = archive_write_new();
        if (a_ == nullptr) {
            error = "out of memory";
            return false;
        }
        int r = ARCHIVE_OK;
        switch (format) {
            case ArchiveFormat::kTar:
                r = archive_write_set_format_pax_restricted(a_);
                break;
            case ArchiveFormat::kTarGzip:
                r = archive_write_set_format_pax_restricted(a_);
                if (r == ARCHIVE_OK) r = archive_write_add_filter_gzip(a_);
                break;
            case ArchiveFormat::kZip:
                r = archive_write_set_format_zip(a_);
                break;
        }
        if (r != ARCHIVE_OK || archive_write_open_filename(a_, path.c_str()) != ARCHIVE_OK) {
            return Fail(error);
        }
        return true;
    }

    // Fail always returns false, so the || yields false with error filled whenever libarchive
    // rejects the header.
    bool Header(archive_entry* entry, std::string& error) {
        return archive_write_header(a_, entry) == ARCHIVE_OK || Fail(error);
    }

    // libarchive may accept fewer bytes than offered, so the loop advances by each returned count
    // until size reaches zero. A return of zero or below counts as failure, which also keeps the
    // loop from spinning. Example: 10 bytes accepted as 6 then 4 take two passes.
    bool Data(const char* data, std::size_t size, std::string& error) {
        while (size > 0) {
            const la_ssize_t n = archive_write_data(a_, data, size);
            if (n <= 0) return Fail(error);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool Close(std::string& error) { return archive_write_close(a_) == ARCHIVE_OK || Fail(error); }

private:
    // Prefers libarchive's own message and falls back to a generic one when there is no handle or
    // no message.
    bool Fail(std::string& error) {
        const char* why = a_ != nullptr ? archive_error_string(a_) : nullptr;
        error = why != nullptr ? why : "cannot write the archive";
        return false;
    }

    archive* a_ = nullptr;
};

// Every entry gets the same fixed mtime, so repeated builds from the same inputs carry identical
// timestamps.
Entry NewEntry(const std::string& name, unsigned type, unsigned mode) {
    Entry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), mode);
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    return entry;
}

// Builds the header per kind; only kFile writes a body, so folders, links, fifos and devices are
// headers alone. Symbolic links always get 0777 regardless of item.mode. A hard link is a
// zero-size regular entry naming target as the entry it shares data with.
bool AddItem(Writer& writer, const ArchiveItem& item, std::string& error) {
    Entry entry;
    switch (item.kind) {
        case ArchiveItem::kFile:
            entry = NewEntry(item.name, AE_IFREG, item.mode);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
            break;
        case ArchiveItem::kFolder:
            entry = NewEntry(item.name, AE_IFDIR, item.mode);
            break;
        case ArchiveItem::kLink:
            entry = NewEntry(item.name, AE_IFLNK, 0777);
            archive_entry_set_symlink(entry.get(), item.target.c_str());
            break;
        case ArchiveItem::kHardLink:
            entry = NewEntry(item.name, AE_IFREG, item.mode);
            archive_entry_set_hardlink(entry.get(), item.target.c_str());
            archive_entry_set_size(entry.get(), 0);
            break;
        case ArchiveItem::kFifo:
            entry = NewEntry(item.name, AE_IFIFO, item.mode);
            break;
        case ArchiveItem::kDevice:
            entry = NewEntry(item.name, AE_IFCHR, item.mode);
            archive_entry_set_rdevmajor(entry.get(), 1);
            archive_entry_set_rdevminor(entry.get(), 3);
            break;
    }
    if (!writer.Header(entry.get(), error)) return false;
    // Short-circuits for every kind but kFile, returning the header's success.
    return item.kind != ArchiveItem::kFile || writer.Data(item.data.data(), item.data.size(), error);
}

// Declares the on-disk size in the header before any byte is streamed, so the body must match it
// exactly. Permissions collapse to 0755 when the owner execute bit is set, else 0644.
bool AddFileFromDisk(Writer& writer, const std::string& name, const fs::path& path,
                     std::string& error) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    const auto size = fs::file_size(path, code);
    if (code) {
        error = path.string() + ": " + code.message();
        return false;
    }
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    Entry entry = NewEntry(name, AE_IFREG, executable ? 0755 : 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    if (!writer.Header(entry.get(), error)) return false;
    std::ifstream in(path, std::ios::binary);
    // Reads in 1 MiB blocks (1 << 20 bytes) so large files never sit whole in memory.
    std::vector<char> block(1 << 20);
    std::uintmax_t total = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        total += n;
        if (!writer.Data(block.data(), n, error)) return false;
    }
    // A file that grew or shrank between file_size and the read leaves the byte count off from the
    // declared header size, and the mismatch is reported as an error.
    if (total != size) {
        error = path.string() + ": changed while it was read";
        return false;
    }
    return true;
}

}  // namespace

// Checks .zip first, then both gzip tar endings; "update.tgz" gives kTarGzip, while "update.gz"
// falls through to plain tar.
ArchiveFormat FormatForName(std::string_view name) {
    if (name.ends_with(".zip")) return ArchiveFormat::kZip;
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return ArchiveFormat::kTarGzip;
    return ArchiveFormat::kTar;
}

// Stops at the first item that fails, returning that item's error without closing the archive.
bool WriteArchive(const std::string& path, const std::vector<ArchiveItem>& items,
                  ArchiveFormat format, std::string& error) {
    Writer writer;
    if (!writer.Open(path, format, error)) return false;
    for (const ArchiveItem& item : items) {
        if (!AddItem(writer, item, error)) return false;
    }
    return writer.Close(error);
}

bool MakePackage(const std::string& folder, const function::PackageManifest& manifest,
                 const std::string& archive_path, ArchiveFormat format, std::string& error) {
    std::error_code code;
    std::vector<fs::path> paths;
    // Collects every path first; the non-throwing increment ends the loop on the first error,
    // which is then reported with the folder name. With default options the iterator does not
    // descend into symlinked folders.
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
        paths.push_back(it->path());
    }
    if (code) {
        error = folder + ": " + code.message();
        return false;
    }
    std::vector<std::pair<std::string, fs::path>> entries;
    for (const fs::path& path : paths) {
        // Lexically: a link must keep its own name, not its target's.
        std::string name = path.lexically_relative(folder).generic_string();
        // The package's manifest is the one written first.
        if (name != function::kManifestName) entries.emplace_back(std::move(name), path);
    }
    // Pairs compare by name first, so entries end up in byte order of their relative names
    // regardless of listing order. For example, "a" precedes "a/b", which precedes "a0".
    std::sort(entries.begin(), entries.end());

    Writer writer;
    if (!writer.Open(archive_path, format, error)) return false;
    // A default item is a kFile with mode 0644, so the manifest is written as an ordinary regular
    // file whose bytes come from FormatManifest.
    ArchiveItem first;
    first.name = function::kManifestName;
    first.data = FormatManifest(manifest);
    if (!AddItem(writer, first, error)) return false;
    for (const auto& [name, path] : entries) {
        // symlink_status inspects the link itself, so a link to a folder or file is stored as a
        // link rather than followed.
        const fs::file_status status = fs::symlink_status(path, code);
        if (code) {
            error = path.string() + ": " + code.message();
            return false;
        }
        if (fs::is_symlink(status)) {
            ArchiveItem link;
            link.name = name;
            link.kind = ArchiveItem::kLink;
            link.target = fs::read_symlink(path, code).string();
            // code is tested first, so a failed read_symlink skips AddItem and is reported with
            // the path.
            if (code || !AddItem(writer, link, error)) {
                if (code) error = path.string() + ": " + code.message();
                return false;
            }
        } else if (fs::is_directory(status)) {
            ArchiveItem item;
            item.name = name;
            item.kind = ArchiveItem::kFolder;
            item.mode = 0755;
            if (!AddItem(writer, item, error)) return false;
        } else if (fs::is_regular_file(status)) {
            if (!AddFileFromDisk(writer, name, path, error)) return false;
        } else {
            error = path.string() + ": neither a file, a folder nor a link";
            return false;
        }
    }
    return writer.Close(error);
}

// Signs the archive's bytes through an open handle, then writes the formatted signature atomically
// with mode 0644 to the path SignaturePathFor derives.
bool SignPackage(const std::string& archive, std::string_view secret_key, std::string& error) {
    platform::FileHandle file = platform::FileHandle::OpenForReading(archive);
    if (!file.is_open()) {
        error = archive + ": cannot be read";
        return false;
    }
    function::PackageSignature signature;
    if (!function::SignPackageFile(file, secret_key, signature)) {
        error = "the secret key is not an Ed25519 secret key, or the archive cannot be read";
        return false;
    }
    const std::string path = function::SignaturePathFor(archive);
    if (!platform::WriteFileAtomic(path, function::FormatSignatureFile(signature), 0644)) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

// Secret keys get mode 0600 and public ones 0644; the trailing newline is what ReadKeyFile strips
// again.
bool WriteKeyFile(const std::string& path, std::string_view raw_key, bool secret,
                  std::string& error) {
    if (!platform::WriteFileAtomic(path, function::KeyToBase64(raw_key) + "\n",
                                   secret ? 0600 : 0644)) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

bool ReadKeyFile(const std::string& path, std::size_t expected_size, std::string& raw_key,
                 std::string& error) {
    std::string text;
    // Reads at most 4096 bytes, ample for one Base64 line.
    if (!platform::ReadFilePrefix(path, 4096, text)) {
        error = path + ": cannot be read";
        return false;
    }
    // Trailing newlines, carriage returns and spaces are removed so files saved with line endings
    // still decode.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    raw_key = function::KeyFromBase64(text);
    // The decoded length is the only check; with expected_size 32, a 44-character Base64 line
    // decodes to 32 bytes and passes.
    if (raw_key.size() != expected_size) {
        error = path + ": not a key of " + std::to_string(expected_size) + " bytes in Base64";
        return false;
    }
    return true;
}

}  // namespace orvane::package_tool
