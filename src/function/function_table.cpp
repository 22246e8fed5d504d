// The library's one exported symbol: its operations by ordinal.
#include "core/function_abi.h"
#include "function/operations.h"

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
