/*
 * Maps package codes to the text shown to the user and builds failure statuses from them. Any code
 * not listed, including one between the named codes such as 119, gets the general failure text.
 */
#include "function/package_status.h"

namespace orvane::function {

std::string PackageCodeText(int code) {
    switch (code) {
        case kPackageOk: return "完成";
        case kPackageUnsigned: return "更新包没有签名";
        case kPackageSignatureInvalid: return "更新包签名无效，文件可能已被篡改";
        case kPackageOtherKey: return "更新包不是由本产品的发布者签名的";
        case kPackageTruncated: return "更新包不完整";
        case kPackageNotNewer: return "更新包的版本不比当前版本新";
        case kPackageTooLarge: return "更新包超过大小限制";
        case kPackageBadManifest: return "更新包的清单无效";
        case kPackageWrongProduct: return "更新包不属于本产品";
        case kPackageUnsafeEntry: return "更新包含有不安全的条目";
        case kPackageDamaged: return "更新包已损坏";
        case kPackageNoSpace: return "磁盘空间不足";
        case kPackageWriteFailed: return "无法写入安装目录";
        case kPackageNoKey: return "没有配置更新签名公钥";
        case kPackageSwitchFailed: return "无法切换到新版本";
        case kPackageStartFailed: return "无法启动新版本";
        case kPackageStopped: return "更新已取消";
        case kPackageMissing: return "找不到更新包";
        case kPackageManaged: return "本程序由系统的软件包管理器更新";
        case kPackageDownloadFailed: return "更新包下载失败";
        case kPackageDownloadCut: return "更新包下载中断";
        default: return "更新失败";
    }
}

// The code is kept as given even when its text is the general one. A detail follows a full-width
// colon, and an empty detail leaves the code's text alone.
PackageStatus PackageFailure(int code, std::string_view detail) {
    PackageStatus status{code, PackageCodeText(code)};
    if (!detail.empty()) {
        status.text += "：";
        status.text += detail;
    }
    return status;
}

}  // namespace orvane::function
