/*
 * Builds a pkexec command that runs env with a filtered set of desktop variables and then the
 * program. The given environment entries are parsed into a map, XAUTHORITY may be filled in from
 * the home folder, and only the names in DesktopVariables whose values are plain are passed, in
 * that list's order. CurrentEnvironment supplies these entries from environ.
 */
#include "platform/elevation.h"

#include <unistd.h>

#include <map>

#include "platform/files.h"

namespace orvane::platform {

namespace {

// A value must be 1 to 4096 bytes with no byte below 0x20 and no DEL; bytes from 0x80 up, such as
// UTF-8, pass because each byte is compared as unsigned.
bool IsPlainValue(const std::string& value) {
    if (value.empty() || value.size() > 4096) return false;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& DesktopVariables() {
    static const std::vector<std::string> names = {
        "DISPLAY",        "XAUTHORITY",   "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
        "DBUS_SESSION_BUS_ADDRESS",       "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM",
        "QT_ACCESSIBILITY",               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
        "LANG",           "LANGUAGE",     "LC_ALL",
    };
    return names;
}

std::vector<std::string> ElevationCommand(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& environment,
                                          const std::string& home) {
    // env has no way to quote '=' in its command name.
    if (program.find('=') != std::string::npos) return {};
    // Each entry is split at its first '=', so values may hold '='; entries without '=' are
    // dropped, and for a duplicated name the first one wins because emplace does not overwrite.
    std::map<std::string, std::string> ours;
    for (const std::string& entry : environment) {
        const auto equals = entry.find('=');
        if (equals != std::string::npos) ours.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    // X keeps its cookie in the user's home unless told otherwise; root's
    // home is another.
    if (ours.count("XAUTHORITY") == 0 && ours.count("DISPLAY") != 0 && !home.empty() &&
        FileExists(home + "/.Xauthority")) {
        ours["XAUTHORITY"] = home + "/.Xauthority";
    }
    std::vector<std::string> command = {kPkexec, kEnv};
    // The output order follows DesktopVariables, not the environment.
    for (const std::string& name : DesktopVariables()) {
        const auto found = ours.find(name);
        if (found != ours.end() && IsPlainValue(found->second)) {
            command.push_back(name + "=" + found->second);
        }
    }
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> environment;
    // A null environ yields an empty list.
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) environment.emplace_back(*at);
    return environment;
}

}  // namespace orvane::platform
