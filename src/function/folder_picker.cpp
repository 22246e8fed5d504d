// Ordinal 14: the folder picker of the installer.
#include "function/file_dialog.h"
#include "function/operations.h"

namespace orvane::function {

void PickFolder(void* window, std::u16string* path, int /*reserved*/) {
    if (path == nullptr) return;
    // Software of the whole machine lives in /opt unless the text says
    // where to start.
    const std::u16string start = path->empty() ? u"/opt" : *path;
    path->clear();
    *path = RunPickerDialog(window, PickKind::kFolder, u"选择安装目录", start);
}

}  // namespace orvane::function
