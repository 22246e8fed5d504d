// The function library: whole jobs (decoding, downloads, unpacking,
// installation, pickers) handed to a separate shared library by ordinal.
#pragma once

#include <map>
#include <string>

namespace orvane {

inline constexpr const char* kFunctionLibraryName = "libfunction.so";

class FunctionLibrary {
public:
    // Loads the library beside the program on first use.
    static FunctionLibrary& Instance();
    // Loads the library from a given path (tests).
    explicit FunctionLibrary(const std::string& path);
    ~FunctionLibrary();
    FunctionLibrary(const FunctionLibrary&) = delete;
    FunctionLibrary& operator=(const FunctionLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The address of an operation by ordinal, null when absent.
    void* Resolve(int ordinal) const;

    // Ordinal 3: decodes the text in place; empty afterwards = failure.
    void Decode(std::string& text) const;
    // Ordinal 8: called after each success report; the library releases the
    // background jobs that have finished and returns how many. 0 without it.
    int AfterSuccess() const;
    // Ordinal 15: lets the user pick a program file, the window as owner.
    // Empty when cancelled or when the library has no picker.
    std::u16string PickProgram(void* window) const;

private:
    void* handle_ = nullptr;
    std::string error_;
    std::map<int, void*> operations_;
};

}  // namespace orvane
