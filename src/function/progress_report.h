// How the library's jobs report to the window a program gave them: window
// message 2026 with a progress record, through the program's host.
#pragma once

#include <string>

#include "core/function_abi.h"
#include "core/progress_record.h"

namespace orvane::function {

// Outcome of a report that is neither success nor failure.
inline constexpr int kOutcomeWorking = 2;

// The program's host, handed over when the program loads the library (null
// detaches). Tests that link the operations directly attach their own.
void AttachHost(const OrvaneFunctionHost* host);

// Any thread. Posts message 2026 with a new record {value, text, stage} and
// the outcome to the window. False when there is no host or the window is
// gone; the record is freed then, and also when the window closes before it
// is delivered.
bool PostProgress(void* window, int value, std::string text, int stage, int outcome);

}  // namespace orvane::function
