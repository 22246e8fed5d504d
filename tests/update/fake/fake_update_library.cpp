// A function library double for the updater's window tests: ordinal 5 notes
// what it was handed, ordinal 8 counts its calls. Private ordinals let a test
// read and clear both.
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
} g_noted;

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

// "calls|program|archive|destination|address size", then cleared.
void TakeNoted(std::string* out) {
    std::lock_guard lock(g_noted.mutex);
    *out = std::to_string(g_noted.unpack_calls) + "|" + g_noted.program + "|" + g_noted.archive +
           "|" + g_noted.destination + "|" + std::to_string(g_noted.address.size()) + "|" +
           std::to_string(g_noted.after_success_calls);
    g_noted.unpack_calls = 0;
    g_noted.after_success_calls = 0;
    g_noted.program.clear();
    g_noted.archive.clear();
    g_noted.destination.clear();
    g_noted.address.clear();
}

const OrvaneFunctionEntry kTable[] = {
    {orvane::kOrdinalUnpackPackage, reinterpret_cast<void*>(&Unpack)},
    {orvane::kOrdinalAfterSuccess, reinterpret_cast<void*>(&AfterSuccess)},
    {1002, reinterpret_cast<void*>(&TakeNoted)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvaneFunctionEntry* orvane_function_table(
    int* count) {
    *count = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));
    return kTable;
}
