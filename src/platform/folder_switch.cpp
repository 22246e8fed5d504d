/*
 * Carries out the renames, link swaps and tree removals that put a new folder in place of an old
 * one, as thin wrappers over Linux calls that report failure as false or empty with errno set.
 * RandomSuffix supplies the random names for both temporary links and new sibling folders.
 * RemoveContents walks a tree through directory descriptors so that RemoveTree never follows a
 * link it meets. Several functions keep the errno of the failing step across their cleanup calls,
 * so the caller sees the first cause.
 */
#include "platform/folder_switch.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

namespace orvane::platform {

namespace {

// Draws length characters from the 62 letters and digits; sizeof also counts the closing NUL, so
// the top index is sizeof - 2 = 61. Each thread seeds its own generator once.
std::string RandomSuffix(std::size_t length) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(random)];
    return out;
}

// Removes what the folder holds, relative to its descriptor, never leaving
// it through a link. Closes dir_fd.
bool RemoveContents(int dir_fd) {
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
        close(dir_fd);
        return false;
    }
    bool ok = true;
    int first_error = 0;
    std::vector<std::string> names;
    // All names are gathered before any is removed, so that deleting entries cannot disturb the
    // readdir walk.
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        // An entry whose status cannot be read, such as one removed meanwhile, is skipped without
        // counting as a failure.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW and the type check keep the walk inside the tree. The recursive call
            // closes child, and the emptied folder is then removed by name.
            const int child =
                openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !RemoveContents(child) ||
                unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) {
                // Only the first failure's errno is kept, and the walk goes on removing what it
                // can.
                if (ok) first_error = errno;
                ok = false;
            }
        } else if (unlinkat(dirfd(dir), name.c_str(), 0) != 0) {
            if (ok) first_error = errno;
            ok = false;
        }
    }
    closedir(dir);
    // closedir may change errno, so the first failure's code is put back last.
    if (!ok) errno = first_error;
    return ok;
}

}  // namespace

bool ExchangePaths(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RepointSymlink(const std::string& link, const std::string& target) {
    // The temporary link lies in the same folder, so rename stays on one file system and replaces
    // the old link in one step; the random name keeps concurrent calls apart.
    const std::string temp = ParentFolder(link) + "/.link-" + RandomSuffix(8);
    if (symlink(target.c_str(), temp.c_str()) != 0) return false;
    if (rename(temp.c_str(), link.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

std::optional<std::string> ReadSymlink(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        // readlink writes no terminating NUL and cuts silently. A result that fills the whole
        // buffer may therefore be cut, so the buffer doubles (256, 512, ...) and the read repeats.
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ResolvedPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence std::free below.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string MakeUniqueFolder(const std::string& prefix) {
    // Up to 16 names are tried. Only a name clash (EEXIST) leads to another try; any other mkdir
    // error ends the loop at once with its errno.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = prefix + RandomSuffix(6);
        if (mkdir(path.c_str(), 0755) == 0) {
            // The umask must not narrow what every user of the product reads.
            chmod(path.c_str(), 0755);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

bool RemoveTree(const std::string& path) {
    struct stat st {};
    // lstat looks at the path itself, so a link at path is unlinked and never its target. A path
    // that vanished meanwhile counts as removed.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // RemoveContents closes fd in every case and leaves its errno set on failure.
    if (!RemoveContents(fd)) return false;
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
}

bool SyncFileSystem(const std::string& path) {
    // The descriptor only picks the file system, and the errno from syncfs survives the close.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncfs(fd) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

bool CanChangeFolder(const std::string& folder) {
    // AT_EACCESS checks with the effective ids; creating and removing names in a folder needs both
    // write and search rights on it.
    return !folder.empty() && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace orvane::platform
