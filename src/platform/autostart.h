// Starting the client with the desktop session: an XDG autostart entry named
// after the value name ("VERIdidari.desktop").
#pragma once

#include <string>

namespace orvane::platform {

// Folder of autostart entries: $ORVANE_AUTOSTART_DIR when set, else
// /etc/xdg/autostart when root, else $XDG_CONFIG_HOME/autostart.
std::string AutostartFolder();

// Writes <folder>/<value_name>.desktop whose Exec is the quoted program path,
// started through pkexec when the program needs root. Replaces an old entry.
bool WriteAutostartEntry(const std::string& value_name, const std::string& program_path);
// Removes the entry; a missing entry is success.
bool RemoveAutostartEntry(const std::string& value_name);
bool HasAutostartEntry(const std::string& value_name);

}  // namespace orvane::platform
