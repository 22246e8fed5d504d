// The function library: whole jobs (decoding, downloads, unpacking,
// installation, pickers) handed to a separate shared library by ordinal.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvane {

inline constexpr const char* kFunctionLibraryName = "libfunction.so";

class FunctionLibrary {
public:
    // How the library's jobs reach the program's windows: posts msg to the
    // window of a native handle; see OrvaneFunctionHost. Set by the window
    // framework; without it the jobs' reports are dropped.
    using WindowPoster = bool (*)(void* window, int msg, std::uintptr_t wparam,
                                  std::intptr_t lparam,
                                  void (*release)(std::uintptr_t, std::intptr_t));
    // Any thread; takes effect for libraries loaded before and after.
    static void SetWindowPoster(WindowPoster poster);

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
    // Ordinal 14: the same for a folder.
    std::u16string PickFolder(void* window) const;
    // Ordinal 4: downloads the new version in the background; it reports to
    // the window with message 2026. False when the library has no such
    // operation (nothing is reported then).
    bool DownloadUpdate(void* window, const std::u16string& address) const;
    // Ordinal 5: unpacks the package and starts the program; message 2026.
    // False without the operation.
    bool UnpackPackage(void* window, const std::string& program, const std::u16string& address,
                       const std::string& archive, const std::string& destination) const;
    // Ordinal 7: the updater's parameter as 8-bit text; empty when it is no
    // parameter (or without the operation).
    std::string DecodeParameter(const std::u16string& parameter) const;
    // Ordinal 9: starts the installation; it reports to the window with
    // message 2026. False when the library has no installer (nothing is
    // reported then).
    bool Install(void* window, const std::u16string& brand, const std::u16string& short_brand,
                 const std::u16string& folder, const std::u16string& display_name,
                 const std::u16string& version, int number,
                 const std::u16string& publisher) const;
    // Ordinal 11: the installed client's pid, 0 when none was started.
    int AfterInstall() const;
    // Ordinal 12: 0 when the installation is gone; -1 without the operation.
    int Uninstall(const std::u16string& display_name, std::u16string* report) const;
    // Ordinal 16: the stored value, empty when there is none.
    std::u16string StoredFolder(const std::u16string& display_name,
                                const std::u16string& value_name) const;

private:
    void* handle_ = nullptr;
    std::string error_;
    std::map<int, void*> operations_;
};

}  // namespace orvane
