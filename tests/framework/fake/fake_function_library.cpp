// A function library double for the window tests: ordinal 3 decodes texts
// that start with "FAKE:" (anything else fails), ordinal 8 counts its calls.
// Two private ordinals let a test read and reset the count.
#include <atomic>
#include <string>

#include "core/function_abi.h"

namespace {

constexpr const char kPrefix[] = "FAKE:";
std::atomic<int> g_after_success_calls{0};

void Decode(std::string* text) {
    if (text->rfind(kPrefix, 0) == 0) {
        text->erase(0, sizeof(kPrefix) - 1);
    } else {
        text->clear();
    }
}

int AfterSuccess() { return ++g_after_success_calls; }
int AfterSuccessCalls() { return g_after_success_calls.load(); }
int ResetCalls() { return g_after_success_calls.exchange(0); }

const OrvaneFunctionEntry kTable[] = {
    {orvane::kOrdinalDecode, reinterpret_cast<void*>(&Decode)},
    {orvane::kOrdinalAfterSuccess, reinterpret_cast<void*>(&AfterSuccess)},
    {1000, reinterpret_cast<void*>(&AfterSuccessCalls)},
    {1001, reinterpret_cast<void*>(&ResetCalls)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvaneFunctionEntry* orvane_function_table(
    int* count) {
    *count = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));
    return kTable;
}
