/*
 * Loads the function library from a path, reads its exported table into a map from ordinal to
 * address, and hands the library a host whose post_message forwards to a process-wide window
 * poster. Each wrapper resolves its ordinal, casts the address to the signature declared in
 * function_abi.h and calls it. A library that failed to load, or an ordinal it does not export,
 * gives the wrapper's default: empty text, false, 0 or -1. The poster is held apart from any
 * instance, so it may be set before or after the library is loaded.
 */
#include "core/function_library.h"

#include <atomic>

#include "core/function_abi.h"
#include "platform/files.h"
#include "platform/shared_library.h"

namespace orvane {

namespace {

// Loaded afresh on every post, so a poster set after the library was attached still reaches its
// jobs.
std::atomic<FunctionLibrary::WindowPoster> g_window_poster{nullptr};

// Returns 1 only when a poster is set and it reports the message posted; on 0 the host contract
// leaves release unrun and the payload with the library.
int PostThroughProgram(void* window, int msg, std::uintptr_t wparam, std::intptr_t lparam,
                       void (*release)(std::uintptr_t, std::intptr_t)) {
    FunctionLibrary::WindowPoster poster = g_window_poster.load();
    return poster != nullptr && poster(window, msg, wparam, lparam, release) ? 1 : 0;
}

// Static storage, so the pointer given to attach stays valid for the life of the process.
const OrvaneFunctionHost kHost{&PostThroughProgram};

}  // namespace

void FunctionLibrary::SetWindowPoster(WindowPoster poster) { g_window_poster.store(poster); }

FunctionLibrary& FunctionLibrary::Instance() {
    // Built on the first call only, from the program's folder joined with kFunctionLibraryName;
    // later calls return the same instance.
    static FunctionLibrary library(
        platform::JoinPath(platform::ProgramFolder(), kFunctionLibraryName));
    return library;
}

FunctionLibrary::FunctionLibrary(const std::string& path) {
    handle_ = platform::OpenSharedLibrary(path, error_);
    // With no handle, operations_ stays empty and every wrapper takes its default.
    if (handle_ == nullptr) return;
    auto table = reinterpret_cast<OrvaneFunctionTableFn>(
        platform::FindSymbol(handle_, kFunctionTableSymbol));
    int count = 0;
    const OrvaneFunctionEntry* entries = table != nullptr ? table(&count) : nullptr;
    // A table with count 0 is accepted: the library stays loaded but resolves nothing.
    if (entries == nullptr || count < 0) {
        // Some other library of that name: none of its code is ours to call.
        error_ = path + ": no operation table";
        platform::CloseSharedLibrary(handle_);
        handle_ = nullptr;
        return;
    }
    for (int i = 0; i < count; ++i) {
        // Null addresses are skipped, so Resolve treats them as absent; when an ordinal repeats,
        // the later entry wins.
        if (entries[i].address != nullptr) operations_[entries[i].ordinal] = entries[i].address;
    }
    // Attach runs only after the table has been read, and only when the library exports it.
    if (auto attach = reinterpret_cast<OrvaneFunctionAttachFn>(
            platform::FindSymbol(handle_, kFunctionAttachSymbol))) {
        attach(&kHost);
    }
}

FunctionLibrary::~FunctionLibrary() { platform::CloseSharedLibrary(handle_); }

void* FunctionLibrary::Resolve(int ordinal) const {
    auto found = operations_.find(ordinal);
    return found != operations_.end() ? found->second : nullptr;
}

// Clearing the text when the operation is absent makes an empty result mean failure in every case.
void FunctionLibrary::Decode(std::string& text) const {
    auto decode = reinterpret_cast<DecodeOperation>(Resolve(kOrdinalDecode));
    if (decode == nullptr) {
        text.clear();
        return;
    }
    decode(&text);
}

int FunctionLibrary::AfterSuccess() const {
    auto after_success = reinterpret_cast<AfterSuccessOperation>(Resolve(kOrdinalAfterSuccess));
    return after_success != nullptr ? after_success() : 0;
}

std::u16string FunctionLibrary::PickProgram(void* window) const {
    auto pick = reinterpret_cast<PickProgramOperation>(Resolve(kOrdinalPickProgram));
    // Starts empty, so a library without a picker reads the same as a cancelled pick.
    std::u16string path;
    if (pick != nullptr) pick(window, &path, 0);
    return path;
}

// True means only that the job was handed over; its outcome arrives later as message 2026.
bool FunctionLibrary::DownloadUpdate(void* window, const std::u16string& address) const {
    auto download = reinterpret_cast<DownloadUpdateOperation>(Resolve(kOrdinalDownloadUpdate));
    if (download == nullptr) return false;
    download(window, address);
    return true;
}

bool FunctionLibrary::UnpackPackage(void* window, const std::string& program,
                                    const std::u16string& address, const std::string& archive,
                                    const std::string& destination) const {
    auto unpack = reinterpret_cast<UnpackPackageOperation>(Resolve(kOrdinalUnpackPackage));
    if (unpack == nullptr) return false;
    unpack(window, program, address, archive, destination);
    return true;
}

std::string FunctionLibrary::DecodeParameter(const std::u16string& parameter) const {
    auto decode = reinterpret_cast<DecodeParameterOperation>(Resolve(kOrdinalDecodeParameter));
    std::string text;
    if (decode != nullptr) decode(&parameter, &text);
    return text;
}

std::u16string FunctionLibrary::PickFolder(void* window) const {
    auto pick = reinterpret_cast<PickFolderOperation>(Resolve(kOrdinalPickFolder));
    std::u16string path;
    if (pick != nullptr) pick(window, &path, 0);
    return path;
}

bool FunctionLibrary::Install(void* window, const std::u16string& brand,
                              const std::u16string& short_brand, const std::u16string& folder,
                              const std::u16string& display_name, const std::u16string& version,
                              int number, const std::u16string& publisher) const {
    auto install = reinterpret_cast<InstallOperation>(Resolve(kOrdinalInstall));
    if (install == nullptr) return false;
    install(window, brand, short_brand, folder, display_name, version, number, publisher);
    return true;
}

int FunctionLibrary::AfterInstall() const {
    auto after_install = reinterpret_cast<AfterInstallOperation>(Resolve(kOrdinalAfterInstall));
    return after_install != nullptr ? after_install() : 0;
}

int FunctionLibrary::Uninstall(const std::u16string& display_name, std::u16string* report) const {
    auto uninstall = reinterpret_cast<UninstallOperation>(Resolve(kOrdinalUninstall));
    if (uninstall == nullptr) return -1;
    // A null report is replaced by this local, so the library always gets a valid pointer; what it
    // writes there is dropped.
    std::u16string ignored;
    return uninstall(display_name, report != nullptr ? report : &ignored);
}

std::u16string FunctionLibrary::StoredFolder(const std::u16string& display_name,
                                             const std::u16string& value_name) const {
    auto stored = reinterpret_cast<StoredFolderOperation>(Resolve(kOrdinalStoredFolder));
    // Stays empty when the operation is absent or stores nothing.
    std::u16string folder;
    if (stored != nullptr) stored(display_name, value_name, &folder);
    return folder;
}

}  // namespace orvane
