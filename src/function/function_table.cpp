// The library's exports: its operations by ordinal, and the hand-over of
// the calling program's host.
#include <type_traits>

#include "core/function_abi.h"
#include "function/operations.h"
#include "function/progress_report.h"
#include "function/update_jobs.h"

namespace {

// The table holds plain addresses: these keep them of the callers' types.
static_assert(std::is_same_v<decltype(&orvane::function::DownloadUpdate),
                             orvane::DownloadUpdateOperation>);
// Compilation fails if an operation's declaration drifts from the type in core/function_abi.h,
// before the reinterpret_cast in the table below could hide the mismatch.
static_assert(
    std::is_same_v<decltype(&orvane::function::UnpackPackage), orvane::UnpackPackageOperation>);
static_assert(std::is_same_v<decltype(&orvane::function::DecodeParameter),
                             orvane::DecodeParameterOperation>);
static_assert(std::is_same_v<decltype(&orvane::function::Install), orvane::InstallOperation>);
static_assert(
    std::is_same_v<decltype(&orvane::function::AfterInstall), orvane::AfterInstallOperation>);
static_assert(std::is_same_v<decltype(&orvane::function::Uninstall), orvane::UninstallOperation>);
static_assert(std::is_same_v<decltype(&orvane::function::PickFolder), orvane::PickFolderOperation>);
static_assert(
    std::is_same_v<decltype(&orvane::function::StoredFolder), orvane::StoredFolderOperation>);

// Each entry pairs an ordinal with an operation's address as void*. The count given to callers is
// taken from the array's size, so adding an entry needs no other change.
const OrvaneFunctionEntry kOperations[] = {
    {orvane::kOrdinalDecode, reinterpret_cast<void*>(&orvane::function::DecodeText)},
    {orvane::kOrdinalDownloadUpdate, reinterpret_cast<void*>(&orvane::function::DownloadUpdate)},
    {orvane::kOrdinalUnpackPackage, reinterpret_cast<void*>(&orvane::function::UnpackPackage)},
    {orvane::kOrdinalDecodeParameter,
     reinterpret_cast<void*>(&orvane::function::DecodeParameter)},
    {orvane::kOrdinalAfterSuccess, reinterpret_cast<void*>(&orvane::function::AfterSuccessReport)},
    {orvane::kOrdinalInstall, reinterpret_cast<void*>(&orvane::function::Install)},
    {orvane::kOrdinalAfterInstall, reinterpret_cast<void*>(&orvane::function::AfterInstall)},
    {orvane::kOrdinalUninstall, reinterpret_cast<void*>(&orvane::function::Uninstall)},
    {orvane::kOrdinalPickFolder, reinterpret_cast<void*>(&orvane::function::PickFolder)},
    {orvane::kOrdinalPickProgram, reinterpret_cast<void*>(&orvane::function::PickProgram)},
    {orvane::kOrdinalStoredFolder, reinterpret_cast<void*>(&orvane::function::StoredFolder)},
};

}  // namespace

// C linkage keeps the symbol name unmangled, and default visibility exports it from the shared
// library.
extern "C" __attribute__((visibility("default"))) const OrvaneFunctionEntry* orvane_function_table(
    int* count) {
    // count may be null, and then only the table is returned. Today *count becomes 11. The array
    // is static, so the pointer stays valid while the library is loaded.
    if (count != nullptr) *count = static_cast<int>(sizeof(kOperations) / sizeof(kOperations[0]));
    return kOperations;
}

extern "C" __attribute__((visibility("default"))) void orvane_function_attach(
    const OrvaneFunctionHost* host) {
    // The host pointer goes straight to AttachHost; whatever is kept is up to that function.
    orvane::function::AttachHost(host);
}
