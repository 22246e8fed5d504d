/*
 * Loads the library's deployment settings once and uses their service key to decipher text.
 * Releases finished background jobs after each success report.
 */
#include "function/operations.h"

#include <cstdio>
#include <mutex>

#include "core/ticket_cipher.h"
#include "function/job_registry.h"
#include "platform/files.h"
#include "platform/shared_library.h"

namespace orvane::function {

const DeploymentSettings& LibraryDeployment() {
    static std::once_flag loaded;
    static DeploymentSettings settings;
    std::call_once(loaded, [] {
        // The library may be loaded by a program in another folder; its own
        // deployment file is the one installed with it.
        std::string folder = platform::ModuleFolderOf(reinterpret_cast<const void*>(&DecodeText));
        std::string path = DeploymentFilePath(folder);
        // The program's own folder is the fallback when the module folder is unknown or has no
        // deployment file.
        if (folder.empty() || !platform::FileExists(path)) {
            path = DeploymentFilePath(platform::ProgramFolder());
        }
        std::string error;
        // On failure only the standard error line is written, and settings stays as
        // LoadDeploymentSettings left it.
        if (!LoadDeploymentSettings(path, settings, error)) {
            std::fprintf(stderr, "deployment settings: %s: %s\n", path.c_str(), error.c_str());
        }
    });
    return settings;
}

void DecodeText(std::string* text) {
    if (text == nullptr) return;
    const std::string& key = LibraryDeployment().service_key;
    // Without a key the text is cleared, which callers read as failure.
    if (key.empty()) {
        text->clear();
        return;
    }
    *text = TicketCipher(key).Decipher(*text);
}

int AfterSuccessReport() { return JobRegistry::Instance().ReapFinished(); }

}  // namespace orvane::function
