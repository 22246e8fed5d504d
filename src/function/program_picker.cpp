// Ordinal 15: the program-file picker.
#include "function/file_dialog.h"
#include "function/operations.h"

namespace orvane::function {

void PickProgram(void* window, std::u16string* path, int /*reserved*/) {
    if (path == nullptr) return;
    path->clear();
    // Games live in the person's home.
    *path = RunPickerDialog(window, PickKind::kProgram, u"选择游戏程序", {});
}

}  // namespace orvane::function
