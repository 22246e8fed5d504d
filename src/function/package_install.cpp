/*
 * Checks a signed archive and installs it into a destination folder that may be a symbolic link.
 * Checking (OpenChecked, then JudgeManifest) is shared by CheckPackage and InstallPackage.
 * InstallPackage unpacks into a staging folder beside the installed version, then switches in one
 * step: it repoints the link, exchanges the two folders, or renames the staging folder into place.
 * The PendingInstall it fills must then go to CommitInstall, which drops the previous version, or
 * to RollBackInstall, which restores it. Progress runs 0–30 while checking, 30–99 while unpacking,
 * then 100.
 */
#include "function/package_install.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "function/package_signature.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/folder_switch.h"

namespace orvane::function {

namespace {

// Checking the signature is this share of an installation's progress.
constexpr int kCheckShare = 30;

// A lone "/" is kept: "/opt/g//" gives "/opt/g", "/" stays "/".
std::string WithoutTrailingSlashes(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Maps a step's 0..100 onto from..to. With 30 and 99, 50 gives 30 + 69*50/100 = 30 + 34 = 64. An
// empty progress stays empty, so callers' checks of it still fail.
std::function<void(int)> Scaled(const std::function<void(int)>& progress, int from, int to) {
    if (!progress) return {};
    return [progress, from, to](int percent) { progress(from + (to - from) * percent / 100); };
}

// A full disk or quota is reported as no space; any other errno carries its text.
PackageStatus FolderFailure(int error) {
    if (error == ENOSPC || error == EDQUOT) return PackageFailure(kPackageNoSpace);
    return PackageFailure(kPackageWriteFailed, std::strerror(error));
}

// A private copy of the archive for a file someone else could change between
// the check and the unpacking.
PackageStatus CopyToPrivateFile(platform::FileHandle& file, const std::string& folder,
                                std::uint64_t limit) {
    platform::FileHandle copy = platform::FileHandle::CreateAnonymous(folder);
    if (!copy.is_open()) return FolderFailure(errno);
    std::vector<char> block(256 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        // The bytes actually read are counted, so a file that grows past the limit after its size
        // was taken still fails as too large.
        const long long n = file.Read(block.data(), block.size());
        if (n < 0) return PackageFailure(kPackageDamaged);
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit) return PackageFailure(kPackageTooLarge);
        if (!copy.Write(block.data(), static_cast<std::size_t>(n))) return FolderFailure(errno);
    }
    // The copy is rewound and replaces file, so the caller verifies and unpacks the copy from its
    // start.
    if (!copy.Rewind()) return PackageFailure(kPackageDamaged);
    file = std::move(copy);
    return {};
}

// Opens the archive and checks its size and signature. checked is then the
// file to unpack from, at its start: the archive itself, or a private copy
// made in copy_folder when the archive could be changed by someone else.
PackageStatus OpenChecked(const InstallRequest& request, const std::string& copy_folder,
                          const std::function<void(int)>& progress,
                          platform::FileHandle& checked) {
    platform::FileHandle file = platform::FileHandle::OpenForReading(request.archive);
    if (!file.is_open()) return PackageFailure(kPackageMissing);
    const long long size = file.Size();
    if (size < 0) return PackageFailure(kPackageDamaged);
    // The size is checked before the signature file is even read.
    if (static_cast<std::uint64_t>(size) > request.max_archive_bytes) {
        return PackageFailure(kPackageTooLarge);
    }
    std::string text;
    // The prefix read is capped at one byte past kSignatureFileLimit. A missing, unreadable or
    // empty signature file counts as unsigned.
    if (!platform::ReadFilePrefix(SignaturePathFor(request.archive), kSignatureFileLimit + 1,
                                  text) ||
        text.empty()) {
        return PackageFailure(kPackageUnsigned);
    }
    PackageSignature signature;
    std::string why;
    if (!ParseSignatureFile(text, signature, why)) {
        return PackageFailure(kPackageUnsigned, "签名文件无效");
    }
    // The size the signature declares is bounded by the same limit.
    if (signature.size > request.max_archive_bytes) return PackageFailure(kPackageTooLarge);
    // The copy is made before verification, so the verified bytes are the same ones later
    // unpacked.
    if (!file.OnlyOwnerCanChange()) {
        PackageStatus copied = CopyToPrivateFile(file, copy_folder, request.max_archive_bytes);
        if (!copied.ok()) return copied;
    }
    PackageStatus verified =
        VerifyPackageFile(file, signature, request.public_key, progress, request.stop);
    if (!verified.ok()) return verified;
    // Verification consumed the file, so it is rewound for the caller.
    if (!file.Rewind()) return PackageFailure(kPackageDamaged);
    checked = std::move(file);
    return {};
}

PackageStatus JudgeManifest(std::string_view text, const InstallRequest& request,
                            const std::string& installed, PackageManifest& out) {
    PackageManifest manifest;
    std::string why;
    if (!ParseManifest(text, manifest, why)) return PackageFailure(kPackageBadManifest);
    // The wrong product's name is cut to 64 characters for the message.
    if (manifest.product != request.product) {
        return PackageFailure(kPackageWrongProduct, manifest.product.substr(0, 64));
    }
    // The expected program may be the manifest's relative path or that path under the destination.
    // Destination "/opt/g/" with program "bin/g" also accepts "/opt/g/bin/g".
    if (!request.expected_program.empty() && request.expected_program != manifest.program &&
        request.expected_program != WithoutTrailingSlashes(request.destination) + "/" + manifest.program) {
        return PackageFailure(kPackageBadManifest, "要启动的程序不在更新包中");
    }
    // The version check applies only when the installed value is a valid version. An equal version
    // is rejected as well as an older one.
    if (!installed.empty() && IsVersion(installed) &&
        CompareVersions(manifest.version, installed) <= 0) {
        return PackageFailure(kPackageNotNewer, manifest.version + " / " + installed);
    }
    out = std::move(manifest);
    return {};
}

// An empty installed_version disables the version check. For a missing folder the request's value
// is used unchanged.
std::string InstalledIn(const InstallRequest& request, const std::string& folder) {
    if (request.installed_version.empty()) return {};
    if (folder.empty() || !platform::IsDirectory(folder)) return request.installed_version;
    return InstalledVersion(folder, request.product, request.installed_version);
}

}  // namespace

PackageStatus CheckPackage(const InstallRequest& request, PackageManifest& manifest) {
    platform::FileHandle file;
    // Here the private copy, when needed, is made beside the archive, and checking fills 0..90 of
    // the progress.
    PackageStatus status = OpenChecked(request, platform::ParentFolder(request.archive),
                                       Scaled(request.progress, 0, 90), file);
    if (!status.ok()) return status;
    std::string text;
    // Only the manifest is read; nothing is unpacked.
    status = ReadArchiveManifest(file, text);
    if (!status.ok()) return status;
    status = JudgeManifest(text, request, InstalledIn(request, request.destination), manifest);
    if (status.ok() && request.progress) request.progress(100);
    return status;
}

PackageStatus InstallPackage(const InstallRequest& request, PendingInstall& pending) {
    const std::string destination = WithoutTrailingSlashes(request.destination);
    if (destination.empty()) return PackageFailure(kPackageWriteFailed);
    // Link detection is on the destination itself, after trailing slashes are removed.
    const std::optional<std::string> link_text = platform::ReadSymlink(destination);
    const bool link = link_text.has_value();
    // The folder that holds the installed version, links resolved.
    std::string real = destination;
    if (link) {
        real = platform::ResolvedPath(destination);
        if (real.empty() || !platform::IsDirectory(real)) {
            return PackageFailure(kPackageSwitchFailed, "安装目录的链接无效");
        }
    } else if (platform::FileExists(destination) && !platform::IsDirectory(destination)) {
        return PackageFailure(kPackageWriteFailed, "安装目录不是文件夹");
    }
    const std::string parent = platform::ResolvedPath(platform::ParentFolder(real));
    if (parent.empty()) return FolderFailure(errno);
    // The installed version is judged in the resolved folder, not through the link.
    const std::string installed = InstalledIn(request, real);

    platform::FileHandle file;
    PackageStatus status =
        OpenChecked(request, parent, Scaled(request.progress, 0, kCheckShare), file);
    if (!status.ok()) return status;

    // Beside the installed version, so the switch is a rename on one file
    // system. Behind a link the new folder stays where it is made.
    const std::string staging = platform::MakeUniqueFolder(
        link ? parent + "/" + platform::LastName(destination) + "-" : parent + "/." + platform::LastName(real) + ".swap-");
    if (staging.empty()) return FolderFailure(errno);
    PackageManifest manifest;
    UnpackOptions options;
    options.limits = request.limits;
    options.progress = Scaled(request.progress, kCheckShare, 99);
    options.stop = request.stop;
    // UnpackArchive calls this on the archive's manifest. It fills manifest by reference, which
    // the program check below depends on.
    options.check_manifest = [&](std::string_view text) {
        return JudgeManifest(text, request, installed, manifest);
    };
    status = UnpackArchive(file, staging, options);
    if (status.ok() && !platform::IsExecutableFile(staging + "/" + manifest.program)) {
        status = PackageFailure(kPackageBadManifest, "找不到要启动的程序");
    }
    // Files are flushed to disk before they become visible at the destination.
    if (status.ok() && !platform::SyncFileSystem(staging)) status = FolderFailure(errno);
    if (!status.ok()) {
        platform::RemoveTree(staging);
        return status;
    }
    // After before_switch the stop token is checked one last time; past this point a stop no
    // longer cancels.
    if (request.before_switch) request.before_switch(manifest);
    if (request.stop.stop_requested()) {
        platform::RemoveTree(staging);
        return PackageFailure(kPackageStopped);
    }

    PendingInstall result;
    result.manifest = manifest;
    result.destination = destination;
    result.program = destination + "/" + manifest.program;
    if (link) {
        // A relative link keeps its form when the new folder is beside it.
        const bool beside = link_text->find('/') == std::string::npos &&
                            platform::ResolvedPath(platform::ParentFolder(destination)) == parent;
        const std::string text = beside ? platform::LastName(staging) : staging;
        if (!platform::RepointSymlink(destination, text)) {
            const int error = errno;
            platform::RemoveTree(staging);
            return PackageFailure(kPackageSwitchFailed, std::strerror(error));
        }
        result.link = true;
        result.old_link_text = *link_text;
        result.new_folder = staging;
        // The old target is kept as previous until commit or rollback.
        result.previous = real;
    } else if (platform::IsDirectory(destination)) {
        // After the exchange the staging path holds the old version, hence previous = staging.
        // EINVAL gets its own message.
        if (!platform::ExchangePaths(staging, destination)) {
            const int error = errno;
            platform::RemoveTree(staging);
            return PackageFailure(kPackageSwitchFailed, error == EINVAL
                                                            ? "文件系统不支持一步交换文件夹"
                                                            : std::strerror(error));
        }
        result.previous = staging;
    } else if (!platform::RenameNoReplace(staging, destination)) {
        const int error = errno;
        platform::RemoveTree(staging);
        return PackageFailure(kPackageSwitchFailed, std::strerror(error));
    }
    // Names in the old version that the new one lacks are moved across and recorded in carried, so
    // rollback can move them back. Names that fail to move stay in the old folder.
    if (!result.previous.empty()) {
        const std::string folder = result.link ? result.new_folder : destination;
        for (const std::string& name : platform::FolderNames(result.previous)) {
            if (platform::PathExists(folder + "/" + name)) continue;
            if (platform::RenameNoReplace(result.previous + "/" + name, folder + "/" + name)) {
                result.carried.push_back(name);
            }
        }
    }
    if (request.progress) request.progress(100);
    pending = std::move(result);
    return {};
}

// Nothing is removed for a first install, where previous is empty.
void CommitInstall(const PendingInstall& pending) {
    if (!pending.previous.empty()) platform::RemoveTree(pending.previous);
}

PackageStatus RollBackInstall(const PendingInstall& pending) {
    const std::string folder = pending.link ? pending.new_folder : pending.destination;
    // Carried names go back to the old folder first, so the steps below do not delete them with
    // the new version.
    for (const std::string& name : pending.carried) {
        platform::RenameNoReplace(folder + "/" + name, pending.previous + "/" + name);
    }
    if (pending.link) {
        if (!platform::RepointSymlink(pending.destination, pending.old_link_text)) {
            return PackageFailure(kPackageSwitchFailed, std::strerror(errno));
        }
        platform::RemoveTree(pending.new_folder);
        return {};
    }
    if (pending.previous.empty()) {
        platform::RemoveTree(pending.destination);
        return {};
    }
    // Swapping back leaves the new version at previous, which is then removed.
    if (!platform::ExchangePaths(pending.previous, pending.destination)) {
        return PackageFailure(kPackageSwitchFailed, std::strerror(errno));
    }
    platform::RemoveTree(pending.previous);
    return {};
}

}  // namespace orvane::function
