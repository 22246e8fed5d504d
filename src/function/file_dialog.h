// The pickers' common dialog: a Qt file dialog run by the calling program's
// own Qt application, the active window as owner.
#pragma once

#include <string>

namespace orvane::function {

enum class PickKind { kProgram, kFolder };

// The chosen path, empty when cancelled or when the calling program has no
// windows (or this is not its user-interface thread). An empty start folder
// starts in the desktop user's home.
std::u16string RunPickerDialog(void* window, PickKind kind, const std::u16string& title,
                               const std::u16string& start_folder);

}  // namespace orvane::function
