#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/view_interface.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace orvane {

namespace {

constexpr const char* kLogFileName = "client.log";
constexpr std::size_t kMaxLineChars = kLogLineBuffer - 1;
// Widths and precisions beyond this only add padding that the 1023-character
// cut removes anyway; bounding them keeps a hostile format from allocating.
constexpr int kMaxFieldWidth = 2048;

std::mutex g_folder_mutex;
std::string g_folder;

std::unique_ptr<LogRecord> MakeRecord(std::string_view text, int32_t argument, bool formatted) {
    auto record = std::make_unique<LogRecord>();
    record->text.assign(text.data(), text.size());
    record->argument = argument;
    record->formatted = formatted;
    return record;
}

std::string LogPath(const std::string& folder) { return platform::JoinPath(folder, kLogFileName); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at pos, clamped to kMaxFieldWidth.
int ReadNumber(std::string_view text, std::size_t& pos) {
    int value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        if (value > kMaxFieldWidth) value = kMaxFieldWidth;
        ++pos;
    }
    return value;
}

// One integer conversion at text[start] == '%'. On success appends the
// converted argument, sets end past the conversion and returns true.
bool ConvertInteger(std::string_view text, std::size_t start, int32_t argument, std::string& out,
                    std::size_t& end) {
    std::size_t pos = start + 1;
    std::string flags;
    while (pos < text.size() && std::string_view("-+ #0").find(text[pos]) != std::string::npos) {
        if (flags.find(text[pos]) == std::string::npos) flags += text[pos];
        ++pos;
    }
    int width = -1;
    if (pos < text.size() && IsDigit(text[pos])) width = ReadNumber(text, pos);
    int precision = -1;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        precision = ReadNumber(text, pos);
    }
    // Length: h, hh, l, ll. A long is 32 bits on the platform the log format
    // comes from, so "l" converts like no modifier.
    int length = 0;  // -2 hh, -1 h, 0 none or l, 2 ll
    if (pos < text.size() && text[pos] == 'h') {
        length = -1;
        ++pos;
        if (pos < text.size() && text[pos] == 'h') {
            length = -2;
            ++pos;
        }
    } else if (pos < text.size() && text[pos] == 'l') {
        ++pos;
        if (pos < text.size() && text[pos] == 'l') {
            length = 2;
            ++pos;
        }
    }
    if (pos >= text.size()) return false;
    const char conversion = text[pos];
    const bool is_signed = conversion == 'd' || conversion == 'i';
    const bool is_unsigned =
        conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'o';
    if (!is_signed && !is_unsigned) return false;

    // The conversion handed to snprintf is rebuilt from the parsed pieces, so
    // nothing of the caller's text reaches the C library as a format.
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    spec += "ll";
    spec += conversion;

    char buffer[2 * kMaxFieldWidth + 32];
    int written = 0;
    if (is_signed) {
        long long value = argument;
        if (length == -1) value = static_cast<short>(argument);
        if (length == -2) value = static_cast<signed char>(argument);
        written = std::snprintf(buffer, sizeof(buffer), spec.c_str(), value);
    } else {
        unsigned long long value = static_cast<uint32_t>(argument);
        if (length == -1) value = static_cast<unsigned short>(argument);
        if (length == -2) value = static_cast<unsigned char>(argument);
        if (length == 2) value = static_cast<unsigned long long>(static_cast<long long>(argument));
        written = std::snprintf(buffer, sizeof(buffer), spec.c_str(), value);
    }
    if (written < 0) return false;
    out.append(buffer,
               std::min<std::size_t>(static_cast<std::size_t>(written), sizeof(buffer) - 1));
    end = pos + 1;
    return true;
}

}  // namespace

void LogToFile(std::string_view message) {
    ViewInterface* view = View();
    if (view == nullptr) return;
    view->PostLog(MakeRecord(message, 0, false));
}

void LogFormatToFile(std::string_view format, int32_t argument) {
    ViewInterface* view = View();
    if (view == nullptr) return;
    view->PostLog(MakeRecord(format, argument, true));
}

void LogToConsole(std::string_view message) {
    ViewInterface* view = View();
    if (view == nullptr) return;
    view->PostConsoleLog(MakeRecord(message, 0, false));
}

void SetLogFolder(std::string folder) {
    std::lock_guard lock(g_folder_mutex);
    g_folder = std::move(folder);
}

std::string LogFolder() {
    std::lock_guard lock(g_folder_mutex);
    return g_folder;
}

void OnLogPrint(LogRecord* record) {
    std::unique_ptr<LogRecord> owned(record);
    if (!owned) return;
    if (owned->formatted) {
        AppendLogLine(FormatLogText(owned->text, owned->argument));
    } else {
        AppendLogLine(owned->text);
    }
}

void OnUILogPrint(LogRecord* record) {
    std::unique_ptr<LogRecord> owned(record);
    if (!owned) return;
    std::string line = owned->text;
    line += '\n';
    platform::ConsoleWrite(line);
}

void AppendLogLine(std::string_view message) {
    const std::string folder = LogFolder();
    // Without a folder the line would land in the file system root.
    if (folder.empty()) return;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    const int stamp_length =
        std::snprintf(stamp, sizeof(stamp), "%d-%02d-%02d %02d:%02d:%02d: ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (stamp_length <= 0) return;

    // The whole line, line feed included, stays within the 1023 characters of
    // the line buffer. The message is cut rather than the line feed, so a long
    // message never runs into the next line, and never inside a character.
    std::string line(stamp, static_cast<std::size_t>(stamp_length));
    const std::size_t budget = kMaxLineChars - line.size() - 1;
    line += platform::CutUtf8(message, budget);
    line += '\n';

    // The log holds the account's name and the service's answers: the
    // user's alone.
    platform::AppendPrivateFile(LogPath(folder), line);
}

void RotateLog(const std::string& folder) {
    if (folder.empty()) return;
    const std::string path = LogPath(folder);
    if (platform::FileSize(path) <= kLogRotateSize) return;
    platform::WriteFileAtomic(path, kLogHeader, 0600);
}

std::string FormatLogText(std::string_view format, int32_t argument) {
    std::string out;
    bool converted = false;
    std::size_t i = 0;
    while (i < format.size() && out.size() < kMaxLineChars) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t end = 0;
        if (!converted && ConvertInteger(format, i, argument, out, end)) {
            converted = true;
            i = end;
            continue;
        }
        // Any other conversion (or a second integer one) is kept as written.
        out += '%';
        ++i;
    }
    return std::string(platform::CutUtf8(out, kMaxLineChars));
}

}  // namespace orvane
