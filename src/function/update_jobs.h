// The library's update jobs: downloading the new version and handing it to
// the updater (ordinal 4), unpacking a package and starting the program it
// names (ordinal 5), and the first step of decoding the updater's parameter
// (ordinal 7; ordinal 3 deciphers the rest).
//
// The updater's parameter is the update description, a JSON object
// {"UnZip": archive, "UnPack": destination, "Zip_Run": program}, enciphered
// with the deployment's service key as the OEM file is (Base64 text, so it
// passes a command line untouched).
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/update_description.h"
#include "function/package_status.h"
#include "function/secure_unpack.h"

namespace orvane::function {

inline constexpr const char* kProductName = "orvane";
inline constexpr const char* kUpdaterProgram = "update";

std::string EncodeUpdateParameter(const UpdateDescription& description,
                                  const std::string& service_key);
// Ordinal 7's step: the parameter as 8-bit text when it is a cipher text
// (Base64, blanks and one pair of quotes around it dropped), else empty.
std::string ParameterText(std::u16string_view parameter);

// What the jobs work with; LibraryUpdateContext() for the installed product,
// tests make their own.
struct UpdateContext {
    std::string public_key;   // the deployment's "update_signing_key"
    std::string service_key;  // the deployment's service key (the parameter)
    std::string product = kProductName;
    std::string running_version;   // of program_folder
    std::string program_folder;    // the installed client: where ordinal 4's package goes
    std::string download_folder;   // downloads are kept here
    std::string updater;           // the update program ordinal 4 starts
    std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
    UnpackLimits limits;
    // A download that breaks off is taken up again this often in one job.
    int download_attempts = 4;
    std::chrono::milliseconds retry_pause{1000};
    // How long ordinal 5 waits for the running version to end before it
    // switches over anyway.
    std::chrono::milliseconds wait_for_old{30000};
};

UpdateContext LibraryUpdateContext();

// The jobs' work on the calling thread; each ends with a report of outcome
// 0 or 1 to the window (message 2026).
void RunUpdateDownload(void* window, const std::string& address, const UpdateContext& context,
                       std::stop_token stop = {});

struct UnpackJob {
    std::string program;      // to start; empty: the one the manifest names
    std::string address;      // to download the package from first; empty: it is there
    std::string archive;      // the package
    std::string destination;  // the folder to install into
};
void RunPackageUnpack(void* window, const UnpackJob& job, const UpdateContext& context,
                      std::stop_token stop = {});

// Downloads the package at address to folder (its file name from the
// address), taking a broken download up again from where it stopped, then
// its signature from address + ".sig". Reports the percentage as stage 1.
// archive gets the package's path.
PackageStatus DownloadPackage(void* window, const std::string& address, const std::string& folder,
                              const UpdateContext& context, std::stop_token stop,
                              std::string& archive);

// The ordinals: each starts its job on a thread of its own and returns.
void DownloadUpdate(void* window, std::u16string address);
void UnpackPackage(void* window, std::string program, std::u16string address, std::string archive,
                   std::string destination);
void DecodeParameter(const std::u16string* parameter, std::string* text);

}  // namespace orvane::function
