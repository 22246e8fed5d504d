// Ordinals 9, 11, 12 and 16: installing, starting the installed client,
// removing the installation and the stored installation folder.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "function/installation.h"
#include "function/job_registry.h"
#include "function/operations.h"
#include "function/progress_report.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/session_user.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace orvane::function {

namespace {

// Set while an installation job runs; a second Install call meanwhile is refused at once, and the
// job clears it when it ends, whatever the outcome.
std::atomic<bool> g_installing{false};

// What AfterInstall needs from the last successful installation of this process: its folder and
// the desktop user it was made for, if any.
struct Installed {
    std::string folder;
    std::optional<DesktopUser> user;
};

// Guards LastInstalled, which the job thread writes and AfterInstall reads from another thread.
std::mutex& InstalledMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<Installed>& LastInstalled() {
    static std::optional<Installed> installed;
    return installed;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// The screen, language and toolkit the installer runs with are the client's
// too.
void KeepDesktopOf(platform::SessionUser& user) {
    // Only variables that are set and non-empty are added; whatever user.environment held already
    // stays.
    for (const char* name : {"QT_QPA_PLATFORM", "LANG", "LC_ALL"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            user.environment.push_back(std::string(name) + "=" + value);
        }
    }
}

}  // namespace

void Install(void* window, std::u16string brand, std::u16string short_brand, std::u16string folder,
             std::u16string display_name, std::u16string version, int number,
             std::u16string publisher) {
    InstallSystem system = CurrentInstallSystem();
    InstallationRequest request;
    // Without a payload folder from the system, the files are taken from the folder of the module
    // that contains Install, the library's own folder.
    request.source_folder = !system.payload_folder.empty()
                                ? system.payload_folder
                                : platform::ModuleFolderOf(reinterpret_cast<const void*>(&Install));
    request.brand = Utf8(brand);
    request.short_brand = Utf8(short_brand);
    request.folder = Utf8(folder);
    request.display_name = Utf8(display_name);
    request.version = Utf8(version);
    request.number = number;
    request.publisher = Utf8(publisher);
    // exchange returns the previous value, so only the caller that turns false into true goes on;
    // a concurrent call is answered with a kInstallBadArguments failure.
    if (g_installing.exchange(true)) {
        PostProgress(window, kInstallBadArguments, "安装正在进行", kStageArchiveExtract,
                     kOutcomeFailure);
        return;
    }
    // request and system are captured by value, so the job owns its copies after Install returns;
    // stop lets the registry end the copying early.
    JobRegistry::Instance().Launch([window, request, system](std::stop_token stop) {
        auto progress = [window](int percent, const std::string& text) {
            PostProgress(window, percent, text, kStageArchiveExtract, kOutcomeWorking);
        };
        const InstallationOutcome outcome = RunInstallation(request, system, progress, stop);
        // Only success replaces the remembered installation; a failed one leaves the earlier one
        // in place for AfterInstall.
        if (outcome.ok()) {
            std::lock_guard lock(InstalledMutex());
            LastInstalled() = Installed{outcome.folder, outcome.user};
        }
        // Cleared before the last progress is posted, so an installer reacting to the final
        // message may start another installation.
        g_installing.store(false);
        if (!outcome.ok()) {
            PostProgress(window, outcome.code, outcome.text, kStageArchiveExtract, kOutcomeFailure);
            return;
        }
        // 99 shows the finished page; success closes the installer.
        PostProgress(window, 99, "安装完成", kStageArchiveExtract, kOutcomeWorking);
        PostProgress(window, 100, "安装完成", kStageArchiveExtract, kOutcomeSuccess);
    });
}

int AfterInstall() {
    std::optional<Installed> installed;
    {
        std::lock_guard lock(InstalledMutex());
        installed = LastInstalled();
    }
    // 0 stands for "nothing started": no installation finished in this process, or, below,
    // StartProgram gave no pid.
    if (!installed) return 0;
    const std::string program = installed->folder + "/" + kClientProgram;
    platform::StartOptions options;
    options.working_directory = installed->folder;
    options.quiet = true;
    // The client runs as the person who installed it, never as root when
    // there is one.
    std::optional<platform::SessionUser> user;
    if (installed->user) {
        // The uid recorded at installation is looked up again, so the client gets that user's
        // current account data.
        user = platform::LookupUser(installed->user->uid);
    } else if (geteuid() == 0) {
        user = platform::LookupUser(0);
    }
    if (user) {
        KeepDesktopOf(*user);
        options.as_user = &*user;
    }
    // The argument list holds only the program's path; the folder is its working directory.
    const auto pid = platform::StartProgram({program}, options);
    return pid ? static_cast<int>(*pid) : 0;
}

// The report is optional; each line is followed by "\n", so two lines "a" and "b" give "a\nb\n".
// The code comes back either way.
int Uninstall(std::u16string display_name, std::u16string* report) {
    std::vector<std::string> lines;
    const int code = RunUninstall(Utf8(display_name), CurrentInstallSystem(), &lines);
    if (report != nullptr) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        *report = platform::Utf8ToUtf16(text);
    }
    return code;
}

void StoredFolder(std::u16string display_name, std::u16string value_name, std::u16string* folder) {
    // A null target does nothing; an absent value gives an empty string, since StoredValue falls
    // back to "".
    if (folder == nullptr) return;
    *folder = platform::Utf8ToUtf16(
        StoredValue(CurrentInstallSystem(), Utf8(display_name), Utf8(value_name)));
}

}  // namespace orvane::function
