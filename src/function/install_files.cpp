/*
 * Copies the installer's payload from a source folder into a target folder, reads and writes the
 * JSON installation record, and builds the text of the desktop entry and the systemd service unit
 * with the program path escaped for each format. CopyPayload passes each payload name to
 * CopyEntry. CopyEntry walks folders in sorted order, copies regular files through CopyRegularFile
 * and CopyFileData, and skips every other kind of file. All three share one CopyState, which holds
 * the running byte count, the first failure and whether a stop was requested. PayloadSize sums the
 * same trees beforehand, so the byte totals given to the progress callback can be compared against
 * it. MakeFolders creates the missing ancestors of a folder from the top down and lists the ones
 * it made.
 */
#include "function/install_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>

#include "core/json.h"
#include "platform/files.h"
#include "platform/folder_switch.h"

namespace orvane::function {

namespace {

// Sorting gives copies and size sums the same stable order, whatever order the directory listing
// has.
std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names = platform::FolderNames(folder);
    std::sort(names.begin(), names.end());
    return names;
}

Json::Value TextArray(const std::vector<std::string>& items) {
    Json::Value array(Json::arrayValue);
    for (const std::string& item : items) array.append(item);
    return array;
}

// Items that json::AsText does not turn into text are dropped, so ["a", 3, "b"] reads as {"a",
// "b"}.
std::vector<std::string> ReadTextArray(const Json::Value& object, const char* key) {
    std::vector<std::string> out;
    const Json::Value& array = json::Array(object, key);
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        if (auto text = json::AsText(json::Item(array, i))) out.push_back(*text);
    }
    return out;
}

// Characters a desktop entry's Exec must quote.
bool NeedsExecQuotes(const std::string& text) {
    // Any one of these characters, space included, makes DesktopExecValue wrap the whole path in
    // double quotes.
    return text.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

// copied counts bytes across every file of the payload. failure keeps the error that ended the
// copy. stopped tells a stop request apart from an error.
struct CopyState {
    const CopyProgress* progress = nullptr;
    std::stop_token stop;
    long long copied = 0;
    std::optional<CopyFailure> failure;
    bool stopped = false;
};

// Always returns false, so callers can write return Fail(...).
bool Fail(CopyState& state, const std::string& path, int error) {
    state.failure = CopyFailure{error, path};
    return false;
}

// Starts with copy_file_range in 16 MiB requests. If the kernel refuses with EXDEV, ENOSYS, EINVAL
// or EOPNOTSUPP, it falls back to 64 KiB reads and writes. Both ways advance the file offsets, so
// the fallback carries on where the kernel copy stopped. On false, errno holds the cause.
bool CopyFileData(int from, int to, CopyState& state) {
    bool kernel_copy = true;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n;
        if (kernel_copy) {
            n = copy_file_range(from, nullptr, to, nullptr, 1 << 24, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP)) {
                kernel_copy = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
        } else {
            n = read(from, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            // Short writes are retried until the whole chunk is out.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return false;
                done += w;
            }
        }
        // The count is never reset between files, so progress reports a running total for the
        // whole payload.
        state.copied += n;
    }
}

bool CopyRegularFile(const std::string& from, const std::string& to, const struct stat& st,
                     CopyState& state) {
    // O_NOFOLLOW makes a symbolic link at the source fail with ELOOP rather than be followed.
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return Fail(state, from, errno);
    // Any execute bit gives 0755, otherwise 0644; e.g. 0700 becomes 0755 and 0640 becomes 0644.
    const mode_t mode = (st.st_mode & 0111) != 0 ? 0755 : 0644;
    // O_EXCL makes an existing target file fail with EEXIST, so the target must not already hold
    // the file.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        const int error = errno;
        close(in);
        return Fail(state, to, error);
    }
    // fchmod runs after the data, because the mode passed to open is reduced by the umask.
    bool ok = CopyFileData(in, out, state) && fchmod(out, mode) == 0;
    // errno is saved before close can overwrite it.
    const int error = errno;
    close(in);
    // A close failure is reported only when everything before it succeeded, so an earlier error
    // keeps its own code.
    if (close(out) != 0 && ok) return Fail(state, to, errno);
    if (!ok) return Fail(state, to, error);
    return true;
}

bool CopyEntry(const std::string& from, const std::string& to, const std::string& name,
               CopyState& state) {
    // The stop request is checked once per entry. A large file already being copied is finished
    // first.
    if (state.stop.stop_requested()) {
        state.stopped = true;
        return false;
    }
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return Fail(state, from, errno);
    if (S_ISDIR(st.st_mode)) {
        // mkdir fails with EEXIST when the folder is already there. chmod again sets 0755 despite
        // the umask.
        if (mkdir(to.c_str(), 0755) != 0 || chmod(to.c_str(), 0755) != 0) {
            return Fail(state, to, errno);
        }
        for (const std::string& child : SortedNames(from)) {
            // The first failing child ends the whole copy. What was already copied stays in place.
            if (!CopyEntry(from + "/" + child, to + "/" + child, name + "/" + child, state)) {
                return false;
            }
        }
        return true;
    }
    // Links, sockets and devices are no part of a product folder.
    if (!S_ISREG(st.st_mode)) return true;
    if (!CopyRegularFile(from, to, st, state)) return false;
    // Called after each finished regular file, with the running byte total and the
    // payload-relative name, e.g. "resources/img/a.png". Folders are not reported.
    if (state.progress != nullptr && *state.progress) (*state.progress)(state.copied, name);
    return true;
}

// lstat does not follow links. Links, devices and entries that cannot be read count 0, matching
// what CopyEntry skips.
long long TreeSize(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return st.st_size;
    if (!S_ISDIR(st.st_mode)) return 0;
    long long total = 0;
    for (const std::string& child : SortedNames(path)) total += TreeSize(path + "/" + child);
    return total;
}

}  // namespace

// A function-local static, built once on the first call.
const std::vector<PayloadItem>& Payload() {
    static const std::vector<PayloadItem> payload = {
        {"orvane-client", true},   {"libfunction.so", true}, {"deployment.json", true},
        {"orvane", true},          {"orvane-install", true}, {"orvane_install", true},
        {"resources", false},      {"Font", false},          {"monitor", false},
        {"update", false},         {"orvane-netd", false},   {"orvane-netctl", false},
        {"net", false},            {kSystemTemplates, false},
    };
    return payload;
}

std::string RecordText(const InstallationRecord& record) {
    Json::Value root(Json::objectValue);
    root["product"] = record.product;
    root["version"] = record.version;
    root["publisher"] = record.publisher;
    root["number"] = record.number;
    root["folder"] = record.folder;
    root["desktop_name"] = record.desktop_name;
    root["payload"] = TextArray(record.payload);
    root["system_files"] = TextArray(record.system_files);
    root["created_folders"] = TextArray(record.created_folders);
    root["units"] = record.units;
    root["desktop_user"] = record.desktop_user;
    return json::Indented(root);
}

// product and folder are required. The other fields fall back to "", 0 or false when absent.
std::optional<InstallationRecord> ParseRecord(const std::string& text) {
    const auto root = json::Parse(text);
    if (!root || !root->isObject()) return std::nullopt;
    InstallationRecord record;
    auto product = json::Text(*root, "product");
    auto folder = json::Text(*root, "folder");
    if (!product || !folder) return std::nullopt;
    record.product = *product;
    record.folder = *folder;
    record.version = json::Text(*root, "version").value_or("");
    record.publisher = json::Text(*root, "publisher").value_or("");
    record.number = json::Int32(*root, "number").value_or(0);
    record.desktop_name = json::Text(*root, "desktop_name").value_or("");
    record.payload = ReadTextArray(*root, "payload");
    record.system_files = ReadTextArray(*root, "system_files");
    record.created_folders = ReadTextArray(*root, "created_folders");
    record.units = json::Bool(*root, "units").value_or(false);
    record.desktop_user = json::Text(*root, "desktop_user").value_or("");
    return record;
}

std::optional<InstallationRecord> ReadRecord(const std::string& folder,
                                            const std::string& product) {
    std::string text;
    // The record is small; anything larger is not ours.
    if (!platform::ReadFilePrefix(platform::JoinPath(folder, kRecordFile), 1 << 20, text)) {
        return std::nullopt;
    }
    auto record = ParseRecord(text);
    // The record must name the product and folder asked for, compared as exact strings, so
    // "/opt/x/" does not match "/opt/x".
    if (!record || record->product != product || record->folder != folder) {
        return std::nullopt;
    }
    return record;
}

std::vector<std::string> SystemFiles::All() const {
    // Six paths, always in this order.
    return {desktop_entry, icon, service_unit, socket_unit, tmpfiles, sysusers};
}

SystemFiles SystemFilesOf(const InstallSystem& system, const std::string& desktop_name) {
    SystemFiles files;
    files.desktop_entry = system.ApplicationsFolder() + "/" + desktop_name + ".desktop";
    files.icon = system.IconsFolder() + "/" + desktop_name + ".png";
    files.service_unit = system.SystemdFolder() + "/" + kServiceUnit;
    files.socket_unit = system.SystemdFolder() + "/" + kSocketUnit;
    files.tmpfiles = system.TmpfilesFolder() + "/orvane.conf";
    files.sysusers = system.SysusersFolder() + "/orvane.conf";
    return files;
}

// Escapes in two layers. First comes Exec quoting, only when needed: a backslash goes before ", `,
// $ and \. Then comes string-value escaping, where backslashes and % are doubled. E.g. /opt/a$b
// becomes "/opt/a\$b" and then "/opt/a\\$b"; /opt/100% stays unquoted as /opt/100%%.
std::string DesktopExecValue(const std::string& program) {
    std::string arg;
    if (NeedsExecQuotes(program)) {
        arg = "\"";
        for (char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += "\"";
    } else {
        arg = program;
    }
    // Then the rules of every string value (a backslash doubles) and of
    // field codes (a per cent sign doubles).
    std::string value;
    for (char c : arg) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

// Always quoted. Quotes and backslashes get a backslash, % doubles to stop specifier expansion,
// and $ doubles to stop variable expansion. E.g. /opt/a b becomes "/opt/a b".
std::string SystemdExecValue(const std::string& program) {
    std::string value = "\"";
    for (char c : program) {
        if (c == '"' || c == '\\') {
            value += '\\';
            value += c;
        } else if (c == '%') {
            value += "%%";
        } else if (c == '$') {
            value += "$$";
        } else {
            value += c;
        }
    }
    return value + "\"";
}

// name and icon go in as given; only the program is escaped.
std::string DesktopEntryText(const std::string& name, const std::string& program,
                             const std::string& icon) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + name + "\n"
           "Comment=游戏网络加速\n"
           "Exec=" + DesktopExecValue(program) + "\n"
           "Icon=" + icon + "\n"
           "Terminal=false\n"
           "Categories=Network;Game;\n"
           "StartupNotify=true\n";
}

// Copies the template line by line and replaces the first ExecStart= line; any later ExecStart=
// lines are dropped. A template without one gives "". E.g. "A\nExecStart=x\nExecStart=y" becomes
// "A\nExecStart=\"prog\"\n". A last line without a newline gets one.
std::string ServiceUnitFor(const std::string& unit_template, const std::string& program) {
    std::string out;
    std::size_t pos = 0;
    bool replaced = false;
    while (pos < unit_template.size()) {
        std::size_t end = unit_template.find('\n', pos);
        if (end == std::string::npos) end = unit_template.size();
        const std::string line = unit_template.substr(pos, end - pos);
        if (line.rfind("ExecStart=", 0) == 0) {
            if (!replaced) out += "ExecStart=" + SystemdExecValue(program) + "\n";
            replaced = true;
        } else {
            out += line + "\n";
        }
        pos = end + 1;
    }
    return replaced ? out : std::string();
}

bool MakeFolders(const std::string& folder, std::vector<std::string>* created) {
    // An empty or relative path is refused.
    if (folder.empty() || folder[0] != '/') return false;
    std::vector<std::string> missing;
    // Strips the last component until an existing directory or "/" is reached. With only /opt
    // present, /opt/a/b gives missing = {/opt/a/b, /opt/a}. The max with 1 turns "/x" into "/",
    // which ends the loop.
    for (std::string at = folder; at.size() > 1 && !platform::IsDirectory(at);) {
        missing.push_back(at);
        at = at.substr(0, std::max<std::size_t>(at.rfind('/'), 1));
    }
    // Parents must be made before their children.
    std::reverse(missing.begin(), missing.end());
    for (const std::string& level : missing) {
        if (mkdir(level.c_str(), 0755) != 0) {
            // A level that appeared meanwhile is accepted but not listed as created.
            if (errno == EEXIST && platform::IsDirectory(level)) continue;
            return false;
        }
        chmod(level.c_str(), 0755);
        if (created != nullptr) created->push_back(level);
    }
    return true;
}

// Names that do not exist add 0.
long long PayloadSize(const std::string& source, const std::vector<std::string>& names) {
    long long total = 0;
    for (const std::string& name : names) total += TreeSize(source + "/" + name);
    return total;
}

std::optional<CopyFailure> CopyPayload(const std::string& source, const std::string& target,
                                       const std::vector<std::string>& names,
                                       const CopyProgress& progress, std::stop_token stop) {
    CopyState state;
    state.progress = &progress;
    state.stop = stop;
    for (const std::string& name : names) {
        if (!CopyEntry(source + "/" + name, target + "/" + name, name, state)) {
            // A stop is reported as ECANCELED on the target folder.
            if (state.stopped) return CopyFailure{ECANCELED, target};
            return state.failure.value_or(CopyFailure{EIO, target});
        }
    }
    // nullopt means every name was copied.
    return std::nullopt;
}

}  // namespace orvane::function
