// Log file "client.log" (beside the program, or in the user's state folder
// when the program folder is not writable), and console lines. Producers on
// any thread only post a record through the view; the user-interface thread
// writes it, so lines reach the file one at a time in posting order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

struct LogRecord;

inline constexpr long long kLogRotateSize = 10485760;
inline constexpr std::size_t kLogLineBuffer = 1024;
inline constexpr const char* kLogHeader =
    "******************************  pellix  log  ******************************\n";

// Any thread.
void LogToFile(std::string_view message);
void LogFormatToFile(std::string_view format, int32_t argument);
void LogToConsole(std::string_view message);

// The folder of "client.log", set once during start-up. Before it is set,
// lines are dropped.
void SetLogFolder(std::string folder);
std::string LogFolder();

// User-interface thread: the window's handlers of messages 6026 and 6027.
// Both take ownership of the record.
void OnLogPrint(LogRecord* record);
void OnUILogPrint(LogRecord* record);

// Appends one timestamped line (cut to 1023 characters) to the log file.
void AppendLogLine(std::string_view message);

// Restarts "client.log" in the folder with the header line when it is larger
// than 10485760 bytes. A missing file stays missing.
void RotateLog(const std::string& folder);

// Formats a one-integer format into a 1024-byte buffer (at most 1023
// characters), as the C library's snprintf does. Exposed for the tests.
std::string FormatLogText(std::string_view format, int32_t argument);

}  // namespace orvane
