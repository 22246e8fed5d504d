// What a downloaded update brings: the signature file's text, the manifest's
// text, and the archive itself, unpacked with its checks into a scratch
// folder (small limits, so an input cannot fill the disk).
#include <cstddef>
#include <cstdint>
#include <string>

#include "function/package_manifest.h"
#include "function/package_signature.h"
#include "function/secure_unpack.h"
#include "fuzz_support.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/folder_switch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string error;
    orvane::function::PackageSignature signature;
    orvane::function::ParseSignatureFile(input, signature, error);
    orvane::function::PackageManifest manifest;
    orvane::function::ParseManifest(input, manifest, error);

    static const std::string archive = orvane::fuzz::Scratch().File("package");
    static const std::string out = orvane::fuzz::Scratch().File("out");
    orvane::fuzz::Check(orvane::platform::WriteFileAtomic(archive, input));
    orvane::platform::RemoveTree(out);
    orvane::platform::CreateFolder(out);
    orvane::platform::FileHandle file = orvane::platform::FileHandle::OpenForReading(archive);
    std::string text;
    orvane::function::ReadArchiveManifest(file, text);
    file.Rewind();
    orvane::function::UnpackOptions options;
    options.limits.max_entry_bytes = 1 << 20;
    options.limits.max_total_bytes = 4 << 20;
    options.limits.max_entries = 256;
    options.check_manifest = [](std::string_view manifest_text) {
        orvane::function::PackageManifest parsed;
        std::string why;
        if (!orvane::function::ParseManifest(manifest_text, parsed, why)) {
            return orvane::function::PackageFailure(orvane::function::kPackageBadManifest);
        }
        return orvane::function::PackageStatus{};
    };
    orvane::function::UnpackArchive(file, orvane::platform::ResolvedPath(out), options);
    // Without the manifest rule too: the installer unpacks that way.
    file.Rewind();
    orvane::platform::RemoveTree(out);
    orvane::platform::CreateFolder(out);
    options.check_manifest = nullptr;
    orvane::function::UnpackArchive(file, orvane::platform::ResolvedPath(out), options);
    orvane::platform::RemoveTree(out);
    return 0;
}
