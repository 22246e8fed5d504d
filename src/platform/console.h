// Debug console: trace lines go to standard output, unbuffered.
#pragma once

#include <string_view>

namespace orvane::platform {

// Writes the text verbatim to standard output and flushes it.
void ConsoleWrite(std::string_view text);
// The same for a printf-formatted line (cut at 1023 bytes).
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes sure standard output and standard error reach the terminal the
// program was started from (reopens them on /dev/tty when they are not a
// terminal and one exists) and makes both unbuffered. False when there is no
// terminal to reach.
bool OpenConsole();

}  // namespace orvane::platform
