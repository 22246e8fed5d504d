// The one symbol the function library exports: a table of its operations by
// ordinal. Shared by the library and the programs that load it.
#pragma once

#include <string>

extern "C" {

struct OrvaneFunctionEntry {
    int ordinal;
    void* address;
};

// Returns the table and stores its length in *count.
typedef const OrvaneFunctionEntry* (*OrvaneFunctionTableFn)(int* count);
}

namespace orvane {

inline constexpr const char* kFunctionTableSymbol = "orvane_function_table";

inline constexpr int kOrdinalDecode = 3;
inline constexpr int kOrdinalAfterSuccess = 8;

// Signatures of the operations by ordinal.
using DecodeOperation = void (*)(std::string* text);
using AfterSuccessOperation = int (*)();

}  // namespace orvane
