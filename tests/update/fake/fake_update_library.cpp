// A function library double for the updater's and the main window's tests:
// ordinals 4 and 5 note what they were handed, ordinal 8 counts its calls. A
// private ordinal lets a test read and clear what was noted.
#include <mutex>
#include <string>

#include "core/function_abi.h"

namespace {

struct Noted {
    std::mutex mutex;
    int unpack_calls = 0;
    std::string program, archive, destination;
    std::u16string address;
    int after_success_calls = 0;
    int download_calls = 0;
    void* download_window = nullptr;
    std::string download_address;  // ASCII addresses only
} g_noted;

void Download(void* window, std::u16string address) {
    std::lock_guard lock(g_noted.mutex);
    ++g_noted.download_calls;
    g_noted.download_window = window;
    g_noted.download_address.clear();
    for (char16_t c : address) g_noted.download_address += c < 0x80 ? static_cast<char>(c) : '?';
}

// The window the last download was handed, null without one.
void* DownloadWindow() {
    std::lock_guard lock(g_noted.mutex);
    return g_noted.download_window;
}

void Unpack(void*, std::string program, std::u16string address, std::string archive,
            std::string destination) {
    std::lock_guard lock(g_noted.mutex);
    ++g_noted.unpack_calls;
    g_noted.program = std::move(program);
    g_noted.address = std::move(address);
    g_noted.archive = std::move(archive);
    g_noted.destination = std::move(destination);
}

int AfterSuccess() {
    std::lock_guard lock(g_noted.mutex);
    return ++g_noted.after_success_calls;
}

// "unpack calls|program|archive|destination|address size|ordinal 8 calls",
// with "|download calls|address" after it when ordinal 4 was called; then
// cleared.
void TakeNoted(std::string* out) {
    std::lock_guard lock(g_noted.mutex);
    *out = std::to_string(g_noted.unpack_calls) + "|" + g_noted.program + "|" + g_noted.archive +
           "|" + g_noted.destination + "|" + std::to_string(g_noted.address.size()) + "|" +
           std::to_string(g_noted.after_success_calls);
    if (g_noted.download_calls > 0) {
        *out += "|" + std::to_string(g_noted.download_calls) + "|" + g_noted.download_address;
    }
    g_noted.download_calls = 0;
    g_noted.download_window = nullptr;
    g_noted.download_address.clear();
    g_noted.unpack_calls = 0;
    g_noted.after_success_calls = 0;
    g_noted.program.clear();
    g_noted.archive.clear();
    g_noted.destination.clear();
    g_noted.address.clear();
}

const OrvaneFunctionEntry kTable[] = {
    {orvane::kOrdinalDownloadUpdate, reinterpret_cast<void*>(&Download)},
    {orvane::kOrdinalUnpackPackage, reinterpret_cast<void*>(&Unpack)},
    {orvane::kOrdinalAfterSuccess, reinterpret_cast<void*>(&AfterSuccess)},
    {1002, reinterpret_cast<void*>(&TakeNoted)},
    {1003, reinterpret_cast<void*>(&DownloadWindow)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvaneFunctionEntry* orvane_function_table(
    int* count) {
    *count = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));
    return kTable;
}
