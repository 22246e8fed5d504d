// A function library double for the window tests: ordinal 3 decodes texts
// that start with "FAKE:" (anything else fails), ordinal 8 counts its calls.
// Two private ordinals let a test read and reset the count. The installer's
// ordinals follow a script the test reaches through a third
// (fake_installer_script.h).
#include <atomic>
#include <string>
#include <type_traits>

#include "core/function_abi.h"
#include "fake_installer_script.h"

namespace {

// The prefix; sizeof less one strips it without the terminator.
constexpr const char kPrefix[] = "FAKE:";
// One counter shared by ordinal 8 and the two reading ordinals; atomic, so calls from different
// threads do not race.
std::atomic<int> g_after_success_calls{0};

// Decodes in place: rfind at position 0 is a starts-with test, so "FAKE:abc" becomes "abc", and
// any other text is cleared, which callers treat as a failed decode.
void Decode(std::string* text) {
    if (text->rfind(kPrefix, 0) == 0) {
        text->erase(0, sizeof(kPrefix) - 1);
    } else {
        text->clear();
    }
}

// Pre-increment returns the new count, so the first call gives 1.
int AfterSuccess() { return ++g_after_success_calls; }
int AfterSuccessCalls() { return g_after_success_calls.load(); }
// Returns the count from before the reset and sets it to 0.
int ResetCalls() { return g_after_success_calls.exchange(0); }

// The one script of this loaded library; tests fill in the answers and read back what was recorded
// through the private ordinal.
orvane::test::FakeInstallerScript g_installer;

// Counts each call and records every argument, moving the by-value strings into the script.
void Install(void* window, std::u16string brand, std::u16string short_brand, std::u16string folder,
             std::u16string display_name, std::u16string version, int number,
             std::u16string publisher) {
    auto& s = g_installer;
    ++s.install_calls;
    s.install_window = window;
    s.brand = std::move(brand);
    s.short_brand = std::move(short_brand);
    s.folder = std::move(folder);
    s.display_name = std::move(display_name);
    s.version = std::move(version);
    s.number = number;
    s.publisher = std::move(publisher);
}
int AfterInstall() { return ++g_installer.after_install_calls; }
// Answers with the scripted folder; the int argument is ignored.
void PickFolder(void* window, std::u16string* path, int) {
    ++g_installer.pick_calls;
    g_installer.pick_window = window;
    *path = g_installer.picked_folder;
}
// Records which display name and value name were asked for, then answers with the scripted folder.
void StoredFolder(std::u16string display_name, std::u16string value_name, std::u16string* folder) {
    g_installer.asked_display_name = std::move(display_name);
    g_installer.asked_value_name = std::move(value_name);
    *folder = g_installer.stored_folder;
}
orvane::test::FakeInstallerScript* InstallerScript() { return &g_installer; }

// The caller casts these entries back to the operation types, so a signature that drifts fails the
// build here instead of at the call.
static_assert(std::is_same_v<decltype(&Install), orvane::InstallOperation>);
static_assert(std::is_same_v<decltype(&StoredFolder), orvane::StoredFolderOperation>);

// Ordinals paired with untyped pointers; a caller must cast each one back to its exact type. 1000
// reads and 1001 resets the call count, and only tests use them.
const OrvaneFunctionEntry kTable[] = {
    {orvane::kOrdinalDecode, reinterpret_cast<void*>(&Decode)},
    {orvane::kOrdinalAfterSuccess, reinterpret_cast<void*>(&AfterSuccess)},
    {1000, reinterpret_cast<void*>(&AfterSuccessCalls)},
    {1001, reinterpret_cast<void*>(&ResetCalls)},
    {orvane::kOrdinalInstall, reinterpret_cast<void*>(&Install)},
    {orvane::kOrdinalAfterInstall, reinterpret_cast<void*>(&AfterInstall)},
    {orvane::kOrdinalPickFolder, reinterpret_cast<void*>(&PickFolder)},
    {orvane::kOrdinalStoredFolder, reinterpret_cast<void*>(&StoredFolder)},
    {orvane::test::kFakeInstallerScriptOrdinal, reinterpret_cast<void*>(&InstallerScript)},
};

}  // namespace

// Exported with C linkage so the loader can find it by name; writes the entry count (nine) and
// returns the static table, which lives as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const OrvaneFunctionEntry* orvane_function_table(
    int* count) {
    *count = static_cast<int>(sizeof(kTable) / sizeof(kTable[0]));
    return kTable;
}
