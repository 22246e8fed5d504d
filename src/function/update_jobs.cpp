/*
 * Runs the library's update jobs: it downloads a package and its signature with resumable retries,
 * checks the package and starts the updater, raised to root when the program folder needs it, or
 * it installs a package and starts the program it names. Each job runs on a JobRegistry thread
 * started by DownloadUpdate or UnpackPackage. It reports progress and one final outcome to the
 * window through Working, Finish and PostProgress. DownloadPackage writes into a ".part" file that
 * outlives a broken transfer, renames it into place only after a complete, synced body, and then
 * fetches the signature. A package left without its signature is removed.
 */
#include "function/update_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/product_version.h"
#include "core/progress_record.h"
#include "core/ticket_cipher.h"
#include "function/job_registry.h"
#include "function/operations.h"
#include "function/package_install.h"
#include "function/package_signature.h"
#include "function/progress_report.h"
#include "platform/elevation.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/folder_switch.h"
#include "platform/package_managed.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "service/http_transfer.h"

namespace orvane::function {

namespace {

// The partial download carries this suffix until the transfer completes, so an unfinished file
// never takes the package's name; each later attempt, or a later job, appends to it.
constexpr const char* kPartSuffix = ".part";
// Taken whenever the address's last path part is empty, longer than 100 characters, starts with a
// dot or holds anything but letters, digits, '.', '_' and '-'. The joined path then stays a plain
// name inside the download folder.
constexpr const char* kFallbackName = "update-package";

// The percentage is both the record's value and the end of its text, e.g. what "X" at 42 becomes
// "X 42%".
void Working(void* window, int percent, const std::string& what, int stage) {
    PostProgress(window, percent, what + " " + std::to_string(percent) + "%", stage,
                 kOutcomeWorking);
}

// On failure the record's value carries the status code rather than a percentage, so a receiver
// must check the outcome before reading the value as progress.
void Finish(void* window, const PackageStatus& status, int stage, const std::string& success) {
    if (status.ok()) {
        PostProgress(window, 100, success, stage, kOutcomeSuccess);
    } else {
        PostProgress(window, status.code, status.text, stage, kOutcomeFailure);
    }
}

// Sleeps, waking early for a stop; false when stopped.
bool Pause(std::chrono::milliseconds pause, const std::stop_token& stop) {
    // Polls every 20 ms, so a stop is seen within about that long. The final check makes a stop
    // that arrives during the last sleep still return false.
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        if (stop.stop_requested()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stop.stop_requested();
}

// Disk-full and quota-exceeded both map to kPackageNoSpace; any other errno becomes a write
// failure carrying strerror's text.
PackageStatus FileFailure(int error) {
    if (error == ENOSPC || error == EDQUOT) return PackageFailure(kPackageNoSpace);
    return PackageFailure(kPackageWriteFailed, std::strerror(error));
}

// The last part of the address's path when it is a plain file name.
std::string FileNameFromAddress(const std::string& address) {
    std::string path = address.substr(0, address.find_first_of("?#"));
    const std::string name = platform::LastName(path);
    if (name.empty() || name.size() > 100 || name[0] == '.') return kFallbackName;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) return kFallbackName;
    }
    return name;
}

bool IsWebAddress(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

PackageStatus FetchSignature(const std::string& address, const std::string& path,
                             const std::stop_token& stop) {
    // The signature sits at the package address plus kSignatureSuffix. Its body is gathered in
    // memory up to kSignatureFileLimit, and restart empties it so a transfer that starts over does
    // not append to old bytes.
    HttpTransfer transfer(address + kSignatureSuffix);
    std::string text;
    HttpTransfer::Stream stream;
    stream.limit = static_cast<long long>(kSignatureFileLimit);
    stream.write = [&text](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    };
    stream.restart = [&text] { text.clear(); };
    stream.progress = [&stop](long long, long long) { return !stop.stop_requested(); };
    switch (transfer.GetStream(stream)) {
        case HttpTransfer::StreamResult::kDone:
            break;
        // A refused request is reported as unsigned, because no signature exists for the package.
        case HttpTransfer::StreamResult::kRefused:
            return PackageFailure(kPackageUnsigned);
        case HttpTransfer::StreamResult::kTooLarge:
            return PackageFailure(kPackageUnsigned, "签名文件无效");
        case HttpTransfer::StreamResult::kStopped:
            return PackageFailure(kPackageStopped);
        default:
            return PackageFailure(kPackageDownloadFailed);
    }
    // The signature is written atomically with mode 0644, so no half-written signature ever sits
    // beside the package.
    if (!platform::WriteFileAtomic(path, text, 0644)) return FileFailure(errno);
    return {};
}

// Removes the package and its signature together, whenever either one is of no use.
void RemovePackageFiles(const std::string& archive) {
    platform::RemoveFile(archive);
    platform::RemoveFile(SignaturePathFor(archive));
}

// Waits until no process runs the program the new version replaces, at
// most the context's time; the new one must not find the old one holding
// the single instance.
void WaitForOldVersion(void* window, const std::string& program, const UpdateContext& context,
                       const std::stop_token& stop) {
    // If the program's folder cannot be resolved, there is no folder to match processes against,
    // so it does not wait at all.
    const std::string folder = platform::ResolvedPath(platform::ParentFolder(program));
    if (folder.empty()) return;
    const std::string name = platform::LastName(program);
    const auto until = std::chrono::steady_clock::now() + context.wait_for_old;
    bool told = false;
    while (!platform::FindProductProcesses(name, folder).empty()) {
        if (!told) {
            PostProgress(window, 99, "正在等待旧版本退出", kStageArchiveExtract, kOutcomeWorking);
            told = true;
        }
        // Gives up after context.wait_for_old or on a stop without reporting anything, so the
        // caller's switch goes ahead either way.
        if (std::chrono::steady_clock::now() >= until ||
            !Pause(std::chrono::milliseconds(200), stop)) {
            return;
        }
    }
}

// Copies the signing key, the product, the running version as the installed one, and the size and
// unpack limits. Callers add progress, before_switch or expected_program where they need them.
InstallRequest RequestFor(const std::string& archive, const std::string& destination,
                          const UpdateContext& context, const std::stop_token& stop) {
    InstallRequest request;
    request.archive = archive;
    request.destination = destination;
    request.public_key = context.public_key;
    request.product = context.product;
    request.installed_version = context.running_version;
    request.max_archive_bytes = context.max_package_bytes;
    request.limits = context.limits;
    request.stop = stop;
    return request;
}

platform::StartOptions WindowedProgram(const std::string& working_directory) {
    platform::StartOptions options;
    options.working_directory = working_directory;
    options.desktop_program = true;
    // An updater raised through pkexec gives the new version back to the
    // person who asked for it; otherwise it runs as the old one did.
    options.keep_own_user = std::getenv("PKEXEC_UID") == nullptr;
    return options;
}

}  // namespace

std::string EncodeUpdateParameter(const UpdateDescription& description,
                                  const std::string& service_key) {
    // The description's JSON is enciphered with the service key, the form ParameterText later
    // accepts.
    return TicketCipher(service_key).Encipher(UpdateDescriptionJson(description));
}

// Trailing and then leading blanks are cut, then one surrounding pair of quotes. Blanks inside the
// quotes stay, so " \" QUJD\" " becomes " QUJD", whose 5 characters fail the length check and give
// empty text.
std::string ParameterText(std::u16string_view parameter) {
    std::string text = platform::Utf16ToUtf8(parameter);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    text.erase(0, start);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    // Base64 rules: the length is a multiple of 4, only the alphabet appears, '=' comes only at
    // the end and at most twice. "QUI=" passes; "QU=D" and "Q===" give empty text.
    if (text.empty() || text.size() % 4 != 0) return {};
    std::size_t padding = 0;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!letter || padding > 0) {
            return {};
        }
    }
    return padding <= 2 ? text : std::string();
}

// The running version is read from the program folder for context.product. Downloads go to
// "update" under the user cache folder that belongs to that program folder, and the updater sits
// in the program folder.
UpdateContext LibraryUpdateContext() {
    const DeploymentSettings& deployment = LibraryDeployment();
    UpdateContext context;
    context.public_key = deployment.update_signing_key;
    context.service_key = deployment.service_key;
    context.program_folder = platform::ProgramFolder();
    context.running_version =
        InstalledVersion(context.program_folder, context.product, kUpdateVersion);
    context.download_folder =
        platform::JoinPath(platform::UserFoldersFor(context.program_folder).cache, "update");
    context.updater = platform::JoinPath(context.program_folder, kUpdaterProgram);
    return context;
}

PackageStatus DownloadPackage(void* window, const std::string& address, const std::string& folder,
                              const UpdateContext& context, std::stop_token stop,
                              std::string& archive) {
    // A non-http(s) address is refused before any folder or file is touched.
    if (!IsWebAddress(address)) return PackageFailure(kPackageDownloadFailed, "下载地址无效");
    if (!platform::CreateFolder(folder)) return FileFailure(errno);
    // archive is set before the transfer, so on failure the caller still receives the intended
    // package path.
    archive = platform::JoinPath(folder, FileNameFromAddress(address));
    const std::string part = archive + kPartSuffix;
    const auto limit = static_cast<long long>(context.max_package_bytes);
    int last = -1;
    bool done = false;
    for (int attempt = 0; !done; ++attempt) {
        platform::FileHandle file = platform::FileHandle::OpenForAppending(part);
        if (!file.is_open()) return FileFailure(errno);
        // A part file whose size cannot be read, or that is already beyond the limit, is emptied,
        // and the transfer resumes from byte 0.
        long long held = file.Size();
        if (held < 0 || held > limit) {
            file.Truncate(0);
            held = 0;
        }
        int write_error = 0;
        HttpTransfer transfer(address);
        HttpTransfer::Stream stream;
        stream.resume_from = held;
        stream.limit = limit;
        stream.write = [&](const char* data, std::size_t size) {
            if (file.Write(data, size)) return true;
            write_error = errno;
            return false;
        };
        // When the transfer calls restart, the part file is emptied so a body sent again from the
        // start does not follow the old bytes.
        stream.restart = [&file] { file.Truncate(0); };
        // Returning false stops the transfer. The percentage is now*100/total, capped at 100, so 3
        // MB of 12 MB gives 25. It is posted only when it changes, and last lives across attempts,
        // so a resumed try does not repeat it. An unknown total (0) posts nothing.
        stream.progress = [&](long long now, long long total) {
            if (stop.stop_requested()) return false;
            if (total > 0) {
                const int percent = static_cast<int>(std::min<long long>(now * 100 / total, 100));
                if (percent != last) Working(window, last = percent, "正在下载新版本", kStageArchiveDownload);
            }
            return true;
        };
        const HttpTransfer::StreamResult result = transfer.GetStream(stream);
        // Every result is synced and closed first, but only kDone depends on the sync having
        // succeeded.
        const bool synced = file.Sync();
        file.Close();
        switch (result) {
            case HttpTransfer::StreamResult::kDone:
                if (!synced) return FileFailure(errno);
                done = true;
                break;
            case HttpTransfer::StreamResult::kCut:
                // What came stays in the ".part" file for the next try.
                if (attempt + 1 >= context.download_attempts) {
                    return PackageFailure(kPackageDownloadCut);
                }
                if (!Pause(context.retry_pause, stop)) return PackageFailure(kPackageStopped);
                break;
            // Refused, oversized and unwritable downloads delete the part file; a stopped one
            // keeps it for a later job to resume.
            case HttpTransfer::StreamResult::kRefused:
                platform::RemoveFile(part);
                return PackageFailure(kPackageDownloadFailed);
            case HttpTransfer::StreamResult::kTooLarge:
                platform::RemoveFile(part);
                return PackageFailure(kPackageTooLarge);
            case HttpTransfer::StreamResult::kStopped:
                return PackageFailure(kPackageStopped);
            case HttpTransfer::StreamResult::kWriteFailed:
                platform::RemoveFile(part);
                return FileFailure(write_error);
        }
    }
    // A package of the same name from an earlier download gives way.
    platform::RemoveFile(archive);
    // Rename without replacing: if another file takes the name after the removal above, the rename
    // fails and errno is reported.
    if (!platform::RenameNoReplace(part, archive)) return FileFailure(errno);
    // The signature is fetched only after the package is in place; if it fails, both files are
    // removed.
    PackageStatus signature = FetchSignature(address, SignaturePathFor(archive), stop);
    // A package without its signature is of no use.
    if (!signature.ok()) RemovePackageFiles(archive);
    return signature;
}

void RunUpdateDownload(void* window, const std::string& address, const UpdateContext& context,
                       std::stop_token stop) {
    // A folder managed by the system's package manager is refused before anything is downloaded.
    if (platform::IsPackageManagedFolder(context.program_folder)) {
        Finish(window, PackageFailure(kPackageManaged), kStageArchiveDownload, {});
        return;
    }
    PostProgress(window, 0, "正在下载新版本", kStageArchiveDownload, kOutcomeWorking);
    std::string archive;
    PackageStatus status =
        DownloadPackage(window, address, context.download_folder, context, stop, archive);
    PackageManifest manifest;
    if (status.ok()) {
        PostProgress(window, 100, "正在校验更新包", kStageArchiveDownload, kOutcomeWorking);
        // CheckPackage checks the package against the program folder and fills manifest, whose
        // program names what the updater will start.
        status = CheckPackage(RequestFor(archive, context.program_folder, context, stop), manifest);
        // Nothing of a refused package is kept.
        if (!status.ok()) RemovePackageFiles(archive);
    }
    if (status.ok()) {
        UpdateDescription description;
        description.archive = archive;
        description.destination = context.program_folder;
        description.program = platform::JoinPath(context.program_folder, manifest.program);
        const std::string parameter = EncodeUpdateParameter(description, context.service_key);
        // By default the updater is run directly with the enciphered description as its only
        // argument.
        std::vector<std::string> argv = {context.updater, parameter};
        // A folder only root may change (an installation in /opt) is
        // replaced by the updater as root, after the desktop asked for it.
        if (!platform::CanChangeFolder(platform::ParentFolder(platform::ResolvedPath(context.program_folder))) ||
            !platform::CanChangeFolder(context.program_folder)) {
            // HOME goes to the elevation command as an empty string when it is unset.
            const char* home = std::getenv("HOME");
            argv = platform::ElevationCommand(context.updater, {parameter},
                                              platform::CurrentEnvironment(),
                                              home != nullptr ? home : "");
        }
        // An empty argv from ElevationCommand means no elevated command could be built, which is
        // reported as a start failure.
        if (argv.empty()) {
            status = PackageFailure(kPackageStartFailed,
                                    "更新程序的路径中含有“=”，无法以管理员身份启动");
        } else if (!platform::StartProgram(argv, WindowedProgram(platform::ParentFolder(context.updater)))) {
            status = PackageFailure(kPackageStartFailed, "更新程序");
        }
    }
    // Success here only means the updater was started; the install itself is its job.
    Finish(window, status, kStageArchiveDownload, "新版本下载完成，正在更新");
}

void RunPackageUnpack(void* window, const UnpackJob& job, const UpdateContext& context,
                      std::stop_token stop) {
    if (platform::IsPackageManagedFolder(job.destination)) {
        Finish(window, PackageFailure(kPackageManaged), kStageArchiveExtract, {});
        return;
    }
    // Raised through pkexec, the updater replaces its own folder and no
    // other, whatever its parameter names.
    if (std::getenv("PKEXEC_UID") != nullptr &&
        platform::ResolvedPath(job.destination) != platform::ResolvedPath(context.program_folder)) {
        Finish(window, PackageFailure(kPackageWriteFailed, "只能更新本程序所在的文件夹"),
               kStageArchiveExtract, {});
        return;
    }
    std::string archive = job.archive;
    // With an address, the package is downloaded first, into the given archive's folder or else
    // the download folder. That stage gets its own Finish, and a failed download ends the job.
    if (!job.address.empty()) {
        const std::string folder = archive.empty() ? context.download_folder : platform::ParentFolder(archive);
        PostProgress(window, 0, "正在下载更新包", kStageArchiveDownload, kOutcomeWorking);
        PackageStatus downloaded = DownloadPackage(window, job.address, folder, context, stop, archive);
        Finish(window, downloaded, kStageArchiveDownload, "更新包下载完成");
        if (!downloaded.ok()) return;
    }
    PostProgress(window, 0, "正在校验更新包", kStageArchiveExtract, kOutcomeWorking);
    InstallRequest request = RequestFor(archive, job.destination, context, stop);
    request.expected_program = job.program;
    int last = -1;
    request.progress = [&](int percent) {
        if (percent != last) Working(window, last = percent, "正在安装新版本", kStageArchiveExtract);
    };
    // Just before the folders are switched, the job waits for the old copy of the manifest's
    // program inside the destination to exit.
    request.before_switch = [&](const PackageManifest& manifest) {
        WaitForOldVersion(window, platform::JoinPath(job.destination, manifest.program), context,
                          stop);
    };
    PendingInstall pending;
    // An empty destination or archive fails as kPackageMissing without calling InstallPackage.
    PackageStatus status = job.destination.empty() || archive.empty()
                               ? PackageFailure(kPackageMissing)
                               : InstallPackage(request, pending);
    if (status.ok() &&
        !platform::StartProgram({pending.program}, WindowedProgram(platform::ParentFolder(pending.program)))) {
        // errno is taken before RollBackInstall, whose own calls could overwrite it.
        const int error = errno;
        RollBackInstall(pending);
        status = PackageFailure(kPackageStartFailed, std::strerror(error));
    }
    if (status.ok()) {
        // The new version runs: the old one and the download can go.
        CommitInstall(pending);
        // Package files are removed only when the archive lies directly in the download folder; a
        // package supplied from elsewhere is kept.
        if (platform::ParentFolder(archive) == context.download_folder) RemovePackageFiles(archive);
    }
    Finish(window, status, kStageArchiveExtract, "更新完成，新版本已启动");
}

// The address is converted to UTF-8 on the calling thread and captured by value; the context is
// built on the job's thread.
void DownloadUpdate(void* window, std::u16string address) {
    JobRegistry::Instance().Launch(
        [window, address = platform::Utf16ToUtf8(address)](std::stop_token stop) {
            RunUpdateDownload(window, address, LibraryUpdateContext(), stop);
        });
}

void UnpackPackage(void* window, std::string program, std::u16string address, std::string archive,
                   std::string destination) {
    UnpackJob job{std::move(program), platform::Utf16ToUtf8(address), std::move(archive),
                  std::move(destination)};
    JobRegistry::Instance().Launch([window, job = std::move(job)](std::stop_token stop) {
        RunPackageUnpack(window, job, LibraryUpdateContext(), stop);
    });
}

// A null text pointer does nothing; a null parameter yields empty text.
void DecodeParameter(const std::u16string* parameter, std::string* text) {
    if (text == nullptr) return;
    *text = parameter != nullptr ? ParameterText(*parameter) : std::string();
}

}  // namespace orvane::function
