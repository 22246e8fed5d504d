#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"

namespace orvane::platform {

namespace {

// The entry file of a value name; empty for a name that is no plain file
// name.
std::string EntryPath(const std::string& value_name) {
    if (value_name.empty() || value_name == "." || value_name == ".." ||
        value_name.find('/') != std::string::npos || value_name.find('\0') != std::string::npos) {
        return {};
    }
    const std::string folder = AutostartFolder();
    if (folder.empty()) return {};
    return JoinPath(folder, value_name + ".desktop");
}

// One Exec argument in double quotes: inside them ", `, $ and \ take a
// backslash, and a literal % is written %% (field codes).
std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// The escapes of every string value of an entry file; they are undone
// before the Exec quoting is, so a backslash of the quoting doubles again.
std::string EscapeValue(const std::string& value) {
    std::string escaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case ' ':
                escaped += i == 0 ? "\\s" : " ";
                break;
            default:
                escaped.push_back(c);
                break;
        }
    }
    return escaped;
}

}  // namespace

std::string AutostartFolder() {
    const char* override_folder = std::getenv("ORVANE_AUTOSTART_DIR");
    if (override_folder != nullptr && override_folder[0] != '\0') return override_folder;
    if (geteuid() == 0) return "/etc/xdg/autostart";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return JoinPath(config, "autostart");
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return JoinPath(home, ".config/autostart");
}

bool WriteAutostartEntry(const std::string& value_name, const std::string& program_path) {
    const std::string path = EntryPath(value_name);
    if (path.empty() || program_path.empty()) {
        errno = EINVAL;
        return false;
    }
    if (!CreateFolder(AutostartFolder())) return false;
    // The client needs root; started by the desktop session it asks for it
    // through pkexec.
    std::string exec = QuoteExecArgument(program_path);
    if (geteuid() == 0) exec = "pkexec " + exec;
    std::string entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + EscapeValue(value_name) + "\n";
    entry += "Exec=" + EscapeValue(exec) + "\n";
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, entry, 0644);
}

bool RemoveAutostartEntry(const std::string& value_name) {
    const std::string path = EntryPath(value_name);
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    return RemoveFile(path);
}

bool HasAutostartEntry(const std::string& value_name) {
    const std::string path = EntryPath(value_name);
    return !path.empty() && FileExists(path);
}

}  // namespace orvane::platform
