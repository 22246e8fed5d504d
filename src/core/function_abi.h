// The one symbol the function library exports: a table of its operations by
// ordinal. Shared by the library and the programs that load it.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

struct OrvaneFunctionEntry {
    int ordinal;
    void* address;
};

// Returns the table and stores its length in *count.
typedef const OrvaneFunctionEntry* (*OrvaneFunctionTableFn)(int* count);

// What the calling program lends the library: the way to its windows.
struct OrvaneFunctionHost {
    // Any thread. Posts window message msg (>= 1024) to the window, given by
    // the native handle the program passed to an operation. Nonzero when
    // posted; when the window closes before delivery, release (if given)
    // runs with wparam and lparam so the payload is freed. On 0 release
    // does not run and the payload stays the caller's.
    int (*post_message)(void* window, int msg, std::uintptr_t wparam, std::intptr_t lparam,
                        void (*release)(std::uintptr_t wparam, std::intptr_t lparam));
};

// Optional second export: the loader hands the library its host once,
// right after loading. The host outlives the library.
typedef void (*OrvaneFunctionAttachFn)(const OrvaneFunctionHost* host);
}

namespace orvane {

inline constexpr const char* kFunctionTableSymbol = "orvane_function_table";
inline constexpr const char* kFunctionAttachSymbol = "orvane_function_attach";

inline constexpr int kOrdinalDecode = 3;
inline constexpr int kOrdinalDownloadUpdate = 4;
inline constexpr int kOrdinalUnpackPackage = 5;
inline constexpr int kOrdinalDecodeParameter = 7;
inline constexpr int kOrdinalAfterSuccess = 8;
inline constexpr int kOrdinalInstall = 9;
inline constexpr int kOrdinalAfterInstall = 11;
inline constexpr int kOrdinalUninstall = 12;
inline constexpr int kOrdinalPickFolder = 14;
inline constexpr int kOrdinalPickProgram = 15;
inline constexpr int kOrdinalStoredFolder = 16;

// Signatures of the operations by ordinal.
using DecodeOperation = void (*)(std::string* text);
using AfterSuccessOperation = int (*)();
// Ordinal 4: downloads the new version at the address in the background,
// checks it and starts the updater with it; reports to the window with
// message 2026 (stage 1).
using DownloadUpdateOperation = void (*)(void* window, std::u16string address);
// Ordinal 5: window, program to start, download address (empty: the
// archive is there already), archive, destination. Returns at once; the
// unpacking reports with message 2026 (stage 2; a download first, stage 1).
using UnpackPackageOperation = void (*)(void* window, std::string program,
                                        std::u16string address, std::string archive,
                                        std::string destination);
// Ordinal 7: the updater's parameter to the 8-bit text ordinal 3 deciphers;
// empty when it cannot be one.
using DecodeParameterOperation = void (*)(const std::u16string* parameter, std::string* text);
// The owner is the calling window's native handle (may be null); the chosen
// program's path is stored in *path, empty when cancelled. The last argument
// is reserved (0).
using PickProgramOperation = void (*)(void* window, std::u16string* path, int reserved);
// Ordinal 14: the same for a folder.
using PickFolderOperation = void (*)(void* window, std::u16string* path, int reserved);
// Ordinal 9: window, two brand words (the folder and desktop names), the
// installation folder, the product's display name, its version, the
// caller's number, the publisher. Returns at once; the installation
// reports to the window with message 2026.
using InstallOperation = void (*)(void* window, std::u16string brand, std::u16string short_brand,
                                  std::u16string folder, std::u16string display_name,
                                  std::u16string version, int number, std::u16string publisher);
// Ordinal 11: after a successful installation; starts the installed client
// for the desktop user. Its pid, 0 when nothing was started.
using AfterInstallOperation = int (*)();
// Ordinal 12: removes the installation recorded under the display name.
// 0 when nothing of it is left (or nothing was installed), else an error
// number; *report says what was done, in one line per step.
using UninstallOperation = int (*)(std::u16string display_name, std::u16string* report);
// Ordinal 16: the value stored under the display name (the installation
// folder for "DisplayCata"), empty when none.
using StoredFolderOperation = void (*)(std::u16string display_name, std::u16string value_name,
                                       std::u16string* folder);

}  // namespace orvane
