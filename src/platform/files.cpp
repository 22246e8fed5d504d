#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvane::platform {

namespace {

// Reads up to max_bytes; st_size is not trusted because /proc and /sys
// files report 0.
bool ReadUpTo(const std::string& path, std::size_t max_bytes, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    if (st.st_size > 0) {
        out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
    }
    char buffer[16384];
    while (out.size() < max_bytes) {
        const std::size_t want = std::min(sizeof(buffer), max_bytes - out.size());
        const ssize_t n = read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd);
            out.clear();
            errno = saved;
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A folder only we can enter: created 0700 when missing; an existing one
// must be a real folder of ours (a shared /tmp lets anyone pre-create the
// name), and is narrowed to 0700.
bool EnsurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::string ProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    if (path.empty()) return {};
    return ParentFolder(path);
}

std::string ParentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string LastName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string result;
    result.reserve(folder.size() + 1 + name.size());
    result.append(folder);
    if (!result.empty() && result.back() != '/') result.push_back('/');
    for (char c : name) result.push_back(c == '\\' ? '/' : c);
    return result;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    // Make each missing level from the top down.
    std::size_t pos = path[0] == '/' ? 1 : 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        const std::string level = path.substr(0, slash);
        if (!level.empty() && level.back() != '/' && mkdir(level.c_str(), 0755) != 0 &&
            errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return IsDirectory(path);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    return ReadUpTo(path, static_cast<std::size_t>(-1), out);
}

bool ReadFilePrefix(const std::string& path, std::size_t max_bytes, std::string& out) {
    return ReadUpTo(path, max_bytes, out);
}

bool AppendPrivateFile(const std::string& path, std::string_view data) {
    // A link planted in the file's place is not followed into someone
    // else's file, nor is anything but a plain file appended to.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, data);
    return close(fd) == 0 && ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    if (path.empty() || path.back() == '/') {
        errno = EINVAL;
        return false;
    }
    const std::string folder = ParentFolder(path);
    const std::string base = LastName(path);
    // A hidden name of the same folder, so the rename stays on one file
    // system and is atomic.
    std::string temp = JoinPath(folder, "." + base + ".XXXXXX");
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data) && fsync(fd) == 0 && fchmod(fd, mode) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The rename itself must reach the disk too.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

long long FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

int RemoveFilesWithPrefix(const std::string& folder, std::string_view prefix) {
    if (prefix.empty()) return 0;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(prefix) &&
            unlinkat(dirfd(dir), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

std::string RuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        // Managed by the login manager; only created when it is missing. It
        // is taken only when it is a real folder of ours that nobody else
        // may enter: a root client started with a user's environment must
        // not keep its process records and secrets where that user could
        // swap them.
        const std::string folder(xdg);
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700) {
                return folder;
            }
        } else if (errno == ENOENT && EnsurePrivateFolder(folder)) {
            return folder;
        }
    }
    // Root's is not /run/orvane: that is the network helper's, open to its
    // group.
    const std::string folder = geteuid() == 0 ? std::string("/run/orvane-client")
                                              : "/tmp/orvane-" + std::to_string(geteuid());
    return EnsurePrivateFolder(folder) ? folder : std::string();
}

}  // namespace orvane::platform
