// The outcome of work on an update package: 0 or an error code with the text
// shown to the user. The code travels as the value of a failure report
// (message 2026).
#pragma once

#include <string>
#include <string_view>

namespace orvane::function {

enum PackageCode : int {
    kPackageOk = 0,
    kPackageUnsigned = 101,
    kPackageSignatureInvalid = 102,
    kPackageOtherKey = 103,
    kPackageTruncated = 104,
    kPackageNotNewer = 105,
    kPackageTooLarge = 106,
    kPackageBadManifest = 107,
    kPackageWrongProduct = 108,
    kPackageUnsafeEntry = 109,
    kPackageDamaged = 110,
    kPackageNoSpace = 111,
    kPackageWriteFailed = 112,
    kPackageNoKey = 113,
    kPackageSwitchFailed = 114,
    kPackageStartFailed = 115,
    kPackageStopped = 116,
    kPackageMissing = 117,
    kPackageManaged = 118,
    kPackageDownloadFailed = 120,
    kPackageDownloadCut = 121,
};

struct PackageStatus {
    int code = kPackageOk;
    std::string text;

    bool ok() const { return code == kPackageOk; }
};

// The status with the code's own text, and the detail after it when given
// ("更新包含有不安全的条目：../x").
PackageStatus PackageFailure(int code, std::string_view detail = {});
// The code's own text.
std::string PackageCodeText(int code);

}  // namespace orvane::function
