// The library's exports: its operations by ordinal, and the hand-over of
// the calling program's host.
#include "core/function_abi.h"
#include "function/operations.h"
#include "function/progress_report.h"

namespace {

const OrvaneFunctionEntry kOperations[] = {
    {orvane::kOrdinalDecode, reinterpret_cast<void*>(&orvane::function::DecodeText)},
    {orvane::kOrdinalAfterSuccess, reinterpret_cast<void*>(&orvane::function::AfterSuccessReport)},
    {orvane::kOrdinalPickProgram, reinterpret_cast<void*>(&orvane::function::PickProgram)},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrvaneFunctionEntry* orvane_function_table(
    int* count) {
    if (count != nullptr) *count = static_cast<int>(sizeof(kOperations) / sizeof(kOperations[0]));
    return kOperations;
}

extern "C" __attribute__((visibility("default"))) void orvane_function_attach(
    const OrvaneFunctionHost* host) {
    orvane::function::AttachHost(host);
}
