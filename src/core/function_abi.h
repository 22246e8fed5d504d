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
inline constexpr int kOrdinalPickProgram = 15;

// Signatures of the operations by ordinal.
using DecodeOperation = void (*)(std::string* text);
using AfterSuccessOperation = int (*)();
// The owner is the calling window's native handle (may be null); the chosen
// program's path is stored in *path, empty when cancelled. The last argument
// is reserved (0).
using PickProgramOperation = void (*)(void* window, std::u16string* path, int reserved);

}  // namespace orvane
