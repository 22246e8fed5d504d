/*
 * Installs a product into a chosen folder and removes it again. RunInstallation checks the
 * request, settles the target with ResolveInstallFolder, copies the payload into a hidden staging
 * folder beside the target, writes the record there, switches the staged folder into place,
 * carries over what a person left in an old folder, and then runs MachineSteps for the registry
 * values, desktop entry, icon, units and group, rewriting the record with every folder made.
 * RunUninstall starts from the registry's folder value and the record in that folder: it stops the
 * programs, removes only the known system files, the folder and the values, and then the folders
 * made on the way once they are empty. The record's system_files and created_folders are what tie
 * the two together.
 */
#include "function/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "function/install_files.h"
#include "platform/files.h"
#include "platform/folder_switch.h"
#include "platform/process.h"
#include "platform/registry_store.h"

namespace orvane::function {

namespace {

// Registry values an installation keeps under the product's display name.
constexpr const char* kVersionValue = "DisplayVersion";
constexpr const char* kPublisherValue = "Publisher";
constexpr const char* kDesktopNameValue = "DesktopName";

// Where the copying ends and the steps on the machine begin.
constexpr int kCopiedPercent = 90;

// Everything but code and text keeps its default, folder and user included.
InstallationOutcome Failure(int code, std::string text) {
    InstallationOutcome outcome;
    outcome.code = code;
    outcome.text = std::move(text);
    return outcome;
}

std::string ErrorText(int error) { return std::strerror(error); }


// A word used as a file name: letters, digits, '-', '_' and '.'.
bool IsNameWord(const std::string& word) {
    // No leading '.' or '-', so the word can be neither a hidden name nor read as an option; at
    // most 64 characters.
    if (word.empty() || word.size() > 64 || word[0] == '.' || word[0] == '-') return false;
    for (char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// "/a//b/" -> "/a/b"; nullopt for a relative path, "." or ".." parts or
// control characters (which would break the desktop entry and the units).
std::optional<std::string> CleanFolder(const std::string& chosen) {
    // Example: "/opt//app/" splits into "", "opt", "", "app", "" and gives "/opt/app"; "/" alone
    // leaves out empty and gives "/". Paths over 4000 characters are refused.
    if (chosen.empty() || chosen[0] != '/' || chosen.size() > 4000) return std::nullopt;
    for (unsigned char c : chosen) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < chosen.size()) {
        std::size_t end = chosen.find('/', pos);
        if (end == std::string::npos) end = chosen.size();
        const std::string part = chosen.substr(pos, end - pos);
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) out += "/" + part;
        // Skips past the '/'; when end is the string's length, pos goes beyond it and the loop
        // stops.
        pos = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

enum class FolderKind { kMissing, kEmpty, kOurs, kTaken, kNotAFolder };

// Root writes the new folder beside the target and then swaps it in: nobody
// else may rename or replace things on the way there meanwhile. Every
// existing folder of the path must belong to root, to us or to the desktop
// user who installs, and be writable by nobody else unless it is sticky
// (as /tmp is).
bool OnlyTrustedMayChange(const std::string& folder) {
    // Walks from the folder up to "/", checking every level that exists; a missing level (ENOENT)
    // is passed over since MakeFolders makes it later. lstat is used, so a link at any level fails
    // the S_ISDIR test.
    const std::optional<DesktopUser> user = InstallingDesktopUser();
    std::string at = folder;
    for (;;) {
        struct stat st {};
        if (lstat(at.c_str(), &st) == 0) {
            const bool owner_trusted = st.st_uid == 0 || st.st_uid == geteuid() ||
                                       (user && st.st_uid == user->uid);
            // Write bits for group or others are accepted only together with the sticky bit.
            const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            if (!S_ISDIR(st.st_mode) || !owner_trusted ||
                (others_write && (st.st_mode & S_ISVTX) == 0)) {
                return false;
            }
        } else if (errno != ENOENT) {
            return false;
        }
        if (at == "/") return true;
        // Targets are absolute; a relative one would end at "." for ever.
        if (at == ".") return false;
        at = platform::ParentFolder(at);
    }
}

// lstat, so a link at the path counts as kNotAFolder, as does any lstat error other than ENOENT. A
// non-empty folder is kOurs only when ReadRecord accepts its record for this product.
FolderKind KindOf(const std::string& path, const std::string& product) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FolderKind::kMissing
                                                              : FolderKind::kNotAFolder;
    if (!S_ISDIR(st.st_mode)) return FolderKind::kNotAFolder;
    if (platform::FolderNames(path).empty()) return FolderKind::kEmpty;
    return ReadRecord(path, product) ? FolderKind::kOurs : FolderKind::kTaken;
}

// Registry values can hold any folder; only a recorded one of ours is
// ever removed.
platform::RegistryStore StoreOf(const InstallSystem& system) {
    return platform::RegistryStore(system.RegistryFile());
}

// Removes the registry file once nothing is left in it, so that an
// uninstallation leaves no trace.
void RemoveEmptyStore(const InstallSystem& system) {
    std::string text;
    // A missing or unreadable file is left alone; whitespace is dropped first, so "{ \n}" also
    // counts as empty.
    if (!platform::ReadWholeFile(system.RegistryFile(), text)) return;
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') compact += c;
    }
    if (compact == "{}") platform::RemoveFile(system.RegistryFile());
}

// A socket unit under either of the two packaged unit folders, below root, means the helper came
// with a package.
bool HasPackagedUnits(const InstallSystem& system) {
    for (const char* folder : {"/lib/systemd/system/", "/usr/lib/systemd/system/"}) {
        if (platform::FileExists(system.root + folder + kSocketUnit)) return true;
    }
    return false;
}

// The steps on the machine, once the folder is in place.
class MachineSteps {
  public:
    // Keeps references to system, record and progress, so these must outlive the object;
    // RunInstallation keeps all three as locals for the whole run. The file paths are worked out
    // once, from the desktop name.
    MachineSteps(const InstallSystem& system, const InstallationRecord& record,
                 const InstallationProgress& progress)
        : system_(system), record_(record), progress_(progress),
          files_(SystemFilesOf(system, record.desktop_name)) {}

    // What the record will list; known before anything is written.
    void Plan(bool units) {
        // The same list goes into the record before anything is written, so an installation that
        // fails halfway still tells the uninstallation which files to look for.
        planned_units_ = units;
        planned_.push_back(files_.desktop_entry);
        planned_.push_back(files_.icon);
        if (units) {
            for (const std::string& file :
                 {files_.service_unit, files_.socket_unit, files_.tmpfiles, files_.sysusers}) {
                planned_.push_back(file);
            }
        }
    }
    const std::vector<std::string>& planned() const { return planned_; }

    // Folders made on the way, for the record.
    std::vector<std::string> created;

    // Steps run in order: registry values, desktop entry and icon, units, group, then systemctl.
    // The first failing step returns its failure and later steps do not run; the two systemctl
    // results are not checked.
    InstallationOutcome Run(const std::optional<DesktopUser>& user) {
        Step(91, "正在记录安装目录...");
        if (!RecordFolder()) {
            return Failure(kInstallSystemFailed, "无法记录安装目录：" + system_.RegistryFile());
        }
        Step(92, "正在创建快捷方式...");
        if (auto failed = WriteDesktopEntry()) return *failed;
        if (planned_units_) {
            Step(94, "正在配置网络服务...");
            if (auto failed = WriteUnits()) return *failed;
        }
        Step(96, "正在设置用户组...");
        if (auto failed = GiveGroup(user)) return *failed;
        if (planned_units_ && system_.SystemdRuns()) {
            Step(97, "正在启动网络服务...");
            // The helper is started on a client's first request; a socket
            // that does not start now is started by the next boot.
            Tool({"systemctl", "daemon-reload"});
            Tool({"systemctl", "enable", "--now", kSocketUnit});
        }
        return InstallationOutcome{};
    }

  private:
    void Step(int percent, const std::string& text) {
        if (progress_) progress_(percent, text);
    }

    std::optional<int> Tool(const std::vector<std::string>& argv) {
        // Without a runner this gives nullopt, which GiveGroup reports as a failure.
        return system_.run_tool ? system_.run_tool(argv, nullptr) : std::nullopt;
    }

    // Missing parent folders are made first and added to created; the file itself is written
    // atomically with mode 0644.
    bool Write(const std::string& path, const std::string& text) {
        return MakeFolders(platform::ParentFolder(path), &created) &&
               platform::WriteFileAtomic(path, text, 0644);
    }

    bool RecordFolder() {
        // The registry file's folder may not exist yet on a fresh machine. The four values go
        // under the product's display name, and && stops at the first write that fails.
        if (!MakeFolders(platform::ParentFolder(system_.RegistryFile()), &created)) return false;
        platform::RegistryStore store = StoreOf(system_);
        const std::string& key = record_.product;
        return store.Write(key, kFolderValueName, record_.folder) &&
               store.Write(key, kVersionValue, record_.version) &&
               store.Write(key, kPublisherValue, record_.publisher) &&
               store.Write(key, kDesktopNameValue, record_.desktop_name);
    }

    std::optional<InstallationOutcome> WriteDesktopEntry() {
        const std::string program = record_.folder + "/" + kClientProgram;
        if (!Write(files_.desktop_entry,
                   DesktopEntryText(record_.product, program, record_.desktop_name))) {
            return Failure(kInstallSystemFailed,
                           "无法创建快捷方式：" + files_.desktop_entry + "：" + ErrorText(errno));
        }
        std::string icon;
        // The icon is optional: a missing logo is skipped, and only a failed write of one that was
        // read is an error.
        if (platform::ReadWholeFile(record_.folder + "/orvane/skin_pic/logo.png", icon) &&
            !Write(files_.icon, icon)) {
            return Failure(kInstallSystemFailed,
                           "无法创建图标：" + files_.icon + "：" + ErrorText(errno));
        }
        return std::nullopt;
    }

    std::optional<InstallationOutcome> WriteUnits() {
        const std::string templates = record_.folder + "/" + kSystemTemplates;
        std::string service, socket, tmpfiles, sysusers;
        // All four templates must be readable before anything is written; each must also be
        // non-empty (checked in the loop below).
        if (!platform::ReadWholeFile(templates + "/" + kServiceUnit, service) ||
            !platform::ReadWholeFile(templates + "/" + kSocketUnit, socket) ||
            !platform::ReadWholeFile(templates + "/tmpfiles.conf", tmpfiles) ||
            !platform::ReadWholeFile(templates + "/sysusers.conf", sysusers)) {
            return Failure(kInstallSourceIncomplete, "安装文件不完整，缺少：" + templates);
        }
        // Only the service unit is rewritten to name the helper inside the installation folder;
        // the other three files are written as shipped.
        service = ServiceUnitFor(service, record_.folder + "/" + kHelperProgram);
        const std::pair<const std::string*, const std::string*> units[] = {
            {&files_.service_unit, &service},
            {&files_.socket_unit, &socket},
            {&files_.tmpfiles, &tmpfiles},
            {&files_.sysusers, &sysusers},
        };
        for (const auto& [path, text] : units) {
            if (text->empty() || !Write(*path, *text)) {
                return Failure(kInstallSystemFailed,
                               "无法配置网络服务：" + *path + "：" + ErrorText(errno));
            }
        }
        return std::nullopt;
    }

    std::optional<InstallationOutcome> GiveGroup(const std::optional<DesktopUser>& user) {
        // Exit status 0 means the group exists; any other status leads to groupadd, and nullopt
        // (the tool did not run) is a failure.
        const auto known = Tool({"getent", "group", kHelperGroup});
        if (!known) return Failure(kInstallSystemFailed, "无法查询用户组 orvane");
        if (*known != 0) {
            // 9: made meanwhile by someone else.
            const auto made = Tool({"groupadd", "--system", kHelperGroup});
            if (!made || (*made != 0 && *made != 9)) {
                return Failure(kInstallSystemFailed, "无法创建用户组 orvane");
            }
        }
        // Without a desktop user the group is only made sure to exist, and nobody is added to it.
        if (!user) return std::nullopt;
        const auto added = Tool({"usermod", "-a", "-G", kHelperGroup, user->name});
        if (!added || *added != 0) {
            return Failure(kInstallSystemFailed, "无法把用户 " + user->name + " 加入用户组 orvane");
        }
        return std::nullopt;
    }

    const InstallSystem& system_;
    const InstallationRecord& record_;
    const InstallationProgress& progress_;
    SystemFiles files_;
    std::vector<std::string> planned_;
    bool planned_units_ = false;
};

// Moves what a person or the running client left in the old folder (its
// settings, log and caches) into the new one.
bool CarryOver(const std::string& old_folder, const InstallationRecord& old_record,
               const std::string& new_folder, const std::vector<std::string>& payload) {
    // Names are collected before anything moves: every entry that neither payload list names and
    // that is not the record file. Example: orvane-client, settings.ini and installation.json in
    // the old folder move only settings.ini.
    std::vector<std::string> names;
    for (const std::string& name : platform::FolderNames(old_folder)) {
        if (name == kRecordFile) continue;
        bool installed = false;
        for (const std::string& item : old_record.payload) installed |= item == name;
        for (const std::string& item : payload) installed |= item == name;
        if (!installed) names.push_back(name);
    }
    bool ok = true;
    for (const std::string& name : names) {
        // RenameNoReplace never overwrites a name already in the new folder; a failure marks the
        // result false and the loop goes on with the rest.
        ok &= platform::RenameNoReplace(old_folder + "/" + name, new_folder + "/" + name);
    }
    return ok;
}

// Puts the staged folder in the target's place. An old folder ends up at
// *old_path.
bool SwitchOver(const std::string& staged, const std::string& target, FolderKind kind,
                std::string* old_path) {
    // Nothing at the target yet: a plain rename, which fails instead of replacing anything that
    // appeared meanwhile.
    if (kind == FolderKind::kMissing) return platform::RenameNoReplace(staged, target);
    // An atomic exchange; afterwards the old folder sits at the staged path, which is handed back
    // for removal.
    if (platform::ExchangePaths(staged, target)) {
        *old_path = staged;
        return true;
    }
    // Only EINVAL, a file system without exchange, falls back to two renames; any other error
    // fails at once.
    if (errno != EINVAL) return false;
    // A file system that cannot exchange: two renames, undone on failure.
    const std::string aside = platform::MakeUniqueFolder(
        platform::ParentFolder(target) + "/." + platform::LastName(target) + ".old-");
    // The unique folder only reserves a free name beside the target; it is removed again so that
    // rename can move the target there.
    if (aside.empty() || rmdir(aside.c_str()) != 0) return false;
    if (rename(target.c_str(), aside.c_str()) != 0) return false;
    if (rename(staged.c_str(), target.c_str()) != 0) {
        const int error = errno;
        // The second rename failed: the old folder is moved back and errno is restored so the
        // caller reports the real cause.
        rename(aside.c_str(), target.c_str());
        errno = error;
        return false;
    }
    *old_path = aside;
    return true;
}

}  // namespace

InstallationOutcome ResolveInstallFolder(const std::string& chosen, const std::string& brand,
                                    const std::string& product) {
    const auto clean = CleanFolder(chosen);
    // The brand becomes a folder name below, so it must be a name word as well.
    if (!clean || !IsNameWord(brand)) return Failure(kInstallBadFolder, "安装目录无效：" + chosen);
    std::string target = *clean;
    FolderKind kind = KindOf(target, product);
    if (kind == FolderKind::kTaken) {
        // A chosen folder full of other files gets the brand appended once: "/opt" taken gives
        // "/opt/Brand", and "/" gives "/Brand".
        target = target == "/" ? "/" + brand : target + "/" + brand;
        kind = KindOf(target, product);
    }
    if (kind == FolderKind::kTaken) return Failure(kInstallFolderTaken, "安装目录已有其他文件：" + target);
    if (kind == FolderKind::kNotAFolder) return Failure(kInstallBadFolder, "安装目录无效：" + target);
    // The check starts at the parent, where the staged folder is made and the rename happens.
    if (!OnlyTrustedMayChange(platform::ParentFolder(target))) {
        return Failure(kInstallUnsafeFolder, "安装目录所在的文件夹可以被其他用户修改：" + target);
    }
    InstallationOutcome outcome;
    outcome.folder = target;
    return outcome;
}

InstallationOutcome RunInstallation(const InstallationRequest& request, const InstallSystem& system,
                               const InstallationProgress& progress, std::stop_token stop) {
    // short_brand becomes the desktop entry's and icon's file name, so it must be a name word.
    if (!IsNameWord(request.short_brand) || request.display_name.empty() ||
        request.source_folder.empty()) {
        return Failure(kInstallBadArguments, "安装参数错误");
    }
    InstallationOutcome where = ResolveInstallFolder(request.folder, request.brand, request.display_name);
    if (!where.ok()) return where;
    // The folder the product goes into.
    const std::string target = where.folder;
    // After ResolveInstallFolder only kMissing, kEmpty or kOurs remain; SwitchOver uses this to
    // choose between a plain rename and an exchange.
    const FolderKind kind = KindOf(target, request.display_name);
    const std::string source = platform::ResolvedPath(request.source_folder);
    // ResolvedPath gives "" when the source cannot be resolved.
    if (source.empty()) return Failure(kInstallSourceIncomplete, "找不到安装文件：" + request.source_folder);

    std::vector<std::string> names;
    // Present items are copied, a missing optional one is skipped, and a missing required one
    // stops the installation before anything is written; lstat counts a link as present.
    for (const PayloadItem& item : Payload()) {
        struct stat st {};
        if (lstat((source + "/" + item.name).c_str(), &st) == 0) {
            names.push_back(item.name);
        } else if (item.required) {
            return Failure(kInstallSourceIncomplete, std::string("安装文件不完整，缺少：") + item.name);
        }
    }

    InstallationRecord record;
    record.product = request.display_name;
    record.version = request.version;
    record.publisher = request.publisher;
    record.number = request.number;
    record.folder = target;
    record.desktop_name = request.short_brand;
    record.payload = names;
    const std::optional<DesktopUser> user = InstallingDesktopUser();
    if (user) record.desktop_user = user->name;
    // Units are installed only when both the helper program and the template folder are in the
    // payload, and no packaged units exist.
    const bool has_helper = std::find(names.begin(), names.end(), kHelperProgram) != names.end() &&
                            std::find(names.begin(), names.end(), kSystemTemplates) != names.end();
    // With the package's helper on the machine, that one serves the client.
    record.units = has_helper && !HasPackagedUnits(system);

    // The record, the desktop entry and the units all name the target.
    std::vector<std::string> created;
    const std::string parent = platform::ParentFolder(target);
    // Parent folders made here are listed in created, so discard removes them again and the record
    // keeps them.
    if (!MakeFolders(parent, &created)) {
        return Failure(kInstallCopyFailed, "无法创建安装目录：" + parent + "：" + ErrorText(errno));
    }
    // The staged folder sits in the target's parent, on the same file system, so the switch is a
    // rename; its name starts with '.'.
    const std::string staged =
        platform::MakeUniqueFolder(parent + "/." + platform::LastName(target) + ".new-");
    if (staged.empty()) {
        return Failure(kInstallCopyFailed, "无法写入安装目录：" + parent + "：" + ErrorText(errno));
    }
    // Removes the staged tree, then the folders made here, innermost first; rmdir leaves any
    // folder that is not empty.
    auto discard = [&](InstallationOutcome outcome) {
        platform::RemoveTree(staged);
        for (auto it = created.rbegin(); it != created.rend(); ++it) rmdir(it->c_str());
        return outcome;
    };

    // At least 1, so an empty payload cannot divide by zero.
    const long long total = std::max<long long>(1, PayloadSize(source, names));
    int shown = -1;
    // Example: total 1000, 500 bytes copied gives 500 * 90 / 1000 = 45; at 1000 bytes 90 is capped
    // to 89, leaving 90 for the switch. A message is sent only when the percent changes.
    auto copied = [&](long long bytes, const std::string& name) {
        const int percent = static_cast<int>(std::min<long long>(kCopiedPercent - 1,
                                                                 bytes * kCopiedPercent / total));
        if (percent != shown && progress) progress(percent, "正在复制文件：" + name);
        shown = percent;
    };
    if (progress) progress(0, "正在复制文件...");
    if (auto failed = CopyPayload(source, staged, names, copied, stop)) {
        // ECANCELED is the copy ending on a stop request.
        if (failed->error == ECANCELED) return discard(Failure(kInstallStopped, "安装已停止"));
        if (failed->error == ENOSPC || failed->error == EDQUOT) {
            return discard(Failure(kInstallNoSpace, "磁盘空间不足：" + target));
        }
        return discard(Failure(kInstallCopyFailed,
                               "复制文件失败：" + failed->path + "：" + ErrorText(failed->error)));
    }

    MachineSteps steps(system, record, progress);
    steps.Plan(record.units);
    record.system_files = steps.planned();
    record.created_folders = created;
    // The folders the steps will make are only known afterwards; the record
    // is written again then.
    const std::string record_path = staged + "/" + kRecordFile;
    // The staged folder is synced before the switch, so the folder swapped in holds its files and
    // record on disk.
    if (!platform::WriteFileAtomic(record_path, RecordText(record), 0644) ||
        !platform::SyncFileSystem(staged)) {
        const int error = errno;
        return discard(error == ENOSPC ? Failure(kInstallNoSpace, "磁盘空间不足：" + target)
                                       : Failure(kInstallCopyFailed, "无法写入安装目录：" +
                                                                         target + "：" +
                                                                         ErrorText(error)));
    }
    // The last point a stop request ends the installation; past the switch it runs to the end.
    if (stop.stop_requested()) return discard(Failure(kInstallStopped, "安装已停止"));

    if (progress) progress(kCopiedPercent, "正在替换安装目录...");
    // Read before the switch, while the target still holds the old folder and its record.
    const std::optional<InstallationRecord> old_record = ReadRecord(target, request.display_name);
    // Read before the steps write the new folder into the registry.
    const std::string previous = StoredValue(system, request.display_name, kFolderValueName);
    std::string old_folder;
    if (!SwitchOver(staged, target, kind, &old_folder)) {
        return discard(Failure(kInstallSwitchFailed,
                               "无法替换安装目录：" + target + "：" + ErrorText(errno)));
    }
    // old_folder stays empty when nothing was at the target before.
    if (!old_folder.empty()) {
        // Kept until the new folder is complete; what does not carry over
        // went with the old version.
        if (old_record) CarryOver(old_folder, *old_record, target, names);
        platform::RemoveTree(old_folder);
    }

    // A failing step still leaves the new folder in place; the record below is rewritten either
    // way.
    InstallationOutcome outcome = steps.Run(user);
    // Folders made before the switch belong to the installation as much as
    // the ones the steps made; an earlier record's stay listed too.
    if (old_record) {
        for (const std::string& folder : old_record->created_folders) {
            if (std::find(created.begin(), created.end(), folder) == created.end()) {
                created.insert(created.begin(), folder);
            }
        }
    }
    record.created_folders = created;
    record.created_folders.insert(record.created_folders.end(), steps.created.begin(),
                                    steps.created.end());
    // Written even when a step failed, so an uninstallation finds every file and folder made so
    // far.
    platform::WriteFileAtomic(target + "/" + kRecordFile, RecordText(record), 0644);
    if (!outcome.ok()) {
        outcome.folder = target;
        return outcome;
    }

    // A previous installation elsewhere is replaced by this one.
    if (!previous.empty() && previous != target && ReadRecord(previous, request.display_name)) {
        platform::RemoveTree(previous);
    }
    outcome.folder = target;
    outcome.user = user;
    return outcome;
}

int RunUninstall(const std::string& display_name, const InstallSystem& system,
                 std::vector<std::string>* report) {
    // report may be null; the lines are then dropped.
    auto say = [report](std::string line) {
        if (report != nullptr) report->push_back(std::move(line));
    };
    platform::RegistryStore store = StoreOf(system);
    // The registry's folder value drives everything; without one there is nothing to remove and
    // the result is kInstallOk.
    const std::string folder = store.Read(display_name, kFolderValueName).value_or("");
    if (folder.empty()) {
        say("没有找到安装记录，无需卸载");
        return kInstallOk;
    }
    const std::optional<InstallationRecord> record = ReadRecord(folder, display_name);
    // A folder that is gone lets the cleanup go on; an existing folder without our record is left
    // untouched, along with everything else.
    if (!record && KindOf(folder, display_name) != FolderKind::kMissing) {
        say("不是本产品的安装目录，未删除：" + folder);
        return kInstallNotOurs;
    }
    bool ok = true;
    const std::string desktop_name =
        record ? record->desktop_name : store.Read(display_name, kDesktopNameValue).value_or("");
    const bool units = record ? record->units : false;

    if (record) {
        // Running programs of the folder go first; the helper goes with
        // its units.
        for (const char* program : {kClientProgram, "monitor", "update"}) {
            // The folder's running programs are ended before their files are removed.
            platform::EndProductProcesses(program, folder, true);
        }
    }
    // The units are stopped and disabled before their files go, and systemd is reloaded only after
    // the files are removed.
    if (units && system.SystemdRuns() && system.run_tool) {
        system.run_tool({"systemctl", "disable", "--now", kSocketUnit, kServiceUnit}, nullptr);
    }
    // Only the files an installation of ours writes, whatever a record says.
    if (IsNameWord(desktop_name)) {
        const std::vector<std::string> known = SystemFilesOf(system, desktop_name).All();
        // Without a record every known file is removed; with one, only those both known and
        // listed.
        const std::vector<std::string> listed = record ? record->system_files : known;
        for (const std::string& file : known) {
            if (std::find(listed.begin(), listed.end(), file) == listed.end()) continue;
            if (!platform::RemoveFile(file)) {
                ok = false;
                say("无法删除：" + file + "：" + ErrorText(errno));
            }
        }
    }
    if (units && system.SystemdRuns() && system.run_tool) {
        system.run_tool({"systemctl", "daemon-reload"}, nullptr);
    }
    if (record) {
        if (platform::RemoveTree(folder)) {
            say("已删除安装目录：" + folder);
        } else {
            ok = false;
            say("无法删除安装目录：" + folder + "：" + ErrorText(errno));
        }
    }
    for (const char* value : {kFolderValueName, kVersionValue, kPublisherValue, kDesktopNameValue}) {
        // &= keeps going, so every value is tried even after one fails.
        ok &= store.Remove(display_name, value);
    }
    RemoveEmptyStore(system);
    if (record) {
        // Only folders on the way to what an installation writes, and only
        // when they are empty again: another program's files keep theirs.
        std::vector<std::string> ways = {folder, system.RegistryFile()};
        if (IsNameWord(desktop_name)) {
            for (const std::string& file : SystemFilesOf(system, desktop_name).All()) {
                ways.push_back(file);
            }
        }
        const std::vector<std::string>& made = record->created_folders;
        // Innermost first, so a parent is empty by the time it is tried; rmdir fails on a folder
        // that still holds anything. Example: a made "/usr/local/share/applications" is a prefix
        // of the desktop entry's path and is tried.
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            bool on_the_way = false;
            // rfind with position 0 is a prefix test; the added "/" keeps "/opt/ap" from matching
            // "/opt/app".
            for (const std::string& way : ways) on_the_way |= way.rfind(*it + "/", 0) == 0;
            if (on_the_way) rmdir(it->c_str());
        }
    }
    say(std::string("用户组 ") + kHelperGroup + " 和各用户自己的设置保留");
    // Any failed removal of a file, the folder or a value gives kInstallRemoveFailed.
    return ok ? kInstallOk : kInstallRemoveFailed;
}

std::string StoredValue(const InstallSystem& system, const std::string& display_name,
                        const std::string& value_name) {
    // An absent value gives an empty string.
    return StoreOf(system).Read(display_name, value_name).value_or("");
}

}  // namespace orvane::function
