// An open file, for work that must read or write exactly one file however
// its name changes meanwhile (checking a download and then unpacking it).
#pragma once

#include <cstddef>
#include <string>

namespace orvane::platform {

class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // A regular file for reading; the last component must not be a link.
    // Not open (errno set; EINVAL for something other than a regular file)
    // when it cannot.
    static FileHandle OpenForReading(const std::string& path);
    // For appending, made (with mode) when missing; the last component must
    // not be a link, and the file must be a regular one.
    static FileHandle OpenForAppending(const std::string& path, unsigned mode = 0600);
    // Made new; an existing file of that name is an error (EEXIST).
    static FileHandle CreateNew(const std::string& path, unsigned mode = 0600);
    // A file without a name in the folder, read and written only through
    // this handle and gone when it closes.
    static FileHandle CreateAnonymous(const std::string& folder);

    bool is_open() const { return fd_ >= 0; }
    // The descriptor, for libraries that read one (-1 when not open).
    int fd() const { return fd_; }

    // Size now, -1 on error.
    long long Size() const;
    // Whether nobody but this process's user, or root, can change the file:
    // owned by the effective user or by root and writable by neither group
    // nor others.
    bool OnlyOwnerCanChange() const;

    // Reads up to size bytes at the current position: the count, 0 at the
    // end, -1 on error (errno set).
    long long Read(void* buffer, std::size_t size);
    // Writes all of it; false on error (errno set: ENOSPC for a full disk).
    bool Write(const void* data, std::size_t size);
    // Back to the start.
    bool Rewind();
    // Cuts the file to size bytes (and the position to the end).
    bool Truncate(long long size);
    // Flushes the file's data to disk.
    bool Sync();
    void Close();

private:
    explicit FileHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace orvane::platform
