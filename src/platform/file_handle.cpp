/*
 * Owns one descriptor, move-only, closed on destruction or Close. The static openers return a
 * handle that is not open (fd -1) on failure, with errno from open or EINVAL from KeepRegular. The
 * other methods act on that descriptor; on a closed handle they report failure.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvane::platform {

namespace {

// Keeps only regular files: a FIFO or a device behind a download's name
// would block or read for ever.
int KeepRegular(int fd) {
    // A failed open passes through with its errno intact.
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

FileHandle::~FileHandle() { Close(); }

// The moved-from handle is left at -1, so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without the self-move guard, Close would drop the handle's own descriptor before taking it
    // back.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle FileHandle::OpenForReading(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
    return FileHandle(
        KeepRegular(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)));
}

FileHandle FileHandle::OpenForAppending(const std::string& path, unsigned mode) {
    return FileHandle(KeepRegular(open(path.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW |
                                           O_NONBLOCK,
                                       static_cast<mode_t>(mode))));
}

FileHandle FileHandle::CreateNew(const std::string& path, unsigned mode) {
    // With O_CREAT and O_EXCL, an existing name, a link included, fails with EEXIST; no
    // regular-file check is needed for a file just made.
    return FileHandle(
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
}

FileHandle FileHandle::CreateAnonymous(const std::string& folder) {
    // The folder path is opened with O_TMPFILE, giving a file with no name in it.
    int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a private name, removed at once.
        std::string name = folder + "/.anonymous-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        // Removing the name right after creation leaves the descriptor as the only way to the
        // file.
        if (fd >= 0) unlink(name.c_str());
    }
    return FileHandle(fd);
}

long long FileHandle::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool FileHandle::OnlyOwnerCanChange() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    // A file owned by root also counts as long as neither group nor others may write it.
    const bool owner = st.st_uid == geteuid() || st.st_uid == 0;
    return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

long long FileHandle::Read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd_, buffer, size);
        // Interrupted reads are retried; 0 means end of file.
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool FileHandle::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A partial write advances: of 10 bytes, if 4 are written, the next loop writes the
        // remaining 6.
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileHandle::Rewind() { return fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0; }

bool FileHandle::Truncate(long long size) {
    // The position moves to the new end, so a following Write continues there.
    return fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) == 0 &&
           lseek(fd_, 0, SEEK_END) >= 0;
}

bool FileHandle::Sync() { return fd_ >= 0 && fsync(fd_) == 0; }

void FileHandle::Close() {
    // fd_ becomes -1 afterwards, so calling Close again or destroying the handle is harmless.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace orvane::platform
