// The main window's update hand-over.
#include <optional>

#include "core/function_library.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/package_managed.h"
#include "platform/text.h"
#include "service/update_check.h"
#include "ui/cui_main.h"

namespace orvane {

void CUi_Main::StartUpdater(const std::string& update_description) {
    const std::optional<Json::Value> description = json::Parse(update_description);
    if (!description || !description->isObject()) return;
    // The stored description is the product's own JSON text (UTF-8 here).
    const std::u16string address =
        platform::SystemToUtf16(json::Text(*description, "download_path").value_or(""));
    XC_CallOnUiThread([&] {
        if (platform::IsPackageManagedFolder(GetProgramFolder())) {
            // Replacing a folder the package manager owns would break it.
            OpenUpdatePage();
            return;
        }
        if (!Library().DownloadUpdate(GetNativeWindow(), address)) {
            LogToFile("update: the function library cannot download the new version");
        }
    });
}

}  // namespace orvane
