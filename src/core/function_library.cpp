#include "core/function_library.h"

#include "core/function_abi.h"
#include "platform/files.h"
#include "platform/shared_library.h"

namespace orvane {

FunctionLibrary& FunctionLibrary::Instance() {
    static FunctionLibrary library(
        platform::JoinPath(platform::ProgramFolder(), kFunctionLibraryName));
    return library;
}

FunctionLibrary::FunctionLibrary(const std::string& path) {
    handle_ = platform::OpenSharedLibrary(path, error_);
    if (handle_ == nullptr) return;
    auto table = reinterpret_cast<OrvaneFunctionTableFn>(
        platform::FindSymbol(handle_, kFunctionTableSymbol));
    int count = 0;
    const OrvaneFunctionEntry* entries = table != nullptr ? table(&count) : nullptr;
    if (entries == nullptr || count < 0) {
        // Some other library of that name: none of its code is ours to call.
        error_ = path + ": no operation table";
        platform::CloseSharedLibrary(handle_);
        handle_ = nullptr;
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (entries[i].address != nullptr) operations_[entries[i].ordinal] = entries[i].address;
    }
}

FunctionLibrary::~FunctionLibrary() { platform::CloseSharedLibrary(handle_); }

void* FunctionLibrary::Resolve(int ordinal) const {
    auto found = operations_.find(ordinal);
    return found != operations_.end() ? found->second : nullptr;
}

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
    std::u16string path;
    if (pick != nullptr) pick(window, &path, 0);
    return path;
}

}  // namespace orvane
