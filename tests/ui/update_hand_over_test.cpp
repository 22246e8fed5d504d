// The main window's update hand-over, offscreen with a function library
// double: the new version's address goes to ordinal 4 with the main window,
// and a client the package manager keeps current opens the update page.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "catalog/game_catalog.h"
#include "client_ui_support.h"
#include "core/function_library.h"
#include "core/settings.h"
#include "framework/single_instance.h"
#include "platform/process.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"

namespace orvane {
namespace {

using test::InstantClock;
using test::ProgramFolder;
using test::ScriptedStartup;

// The description these tests hand over: its download_path is what ordinal 4 should receive, and
// its url is what a package-managed client opens instead. Note that force_update is a string, not
// a JSON boolean.
const char kDescription[] = R"({
   "download_path" : "http://127.0.0.1:18080/download/orvane_13.zip",
   "force_update" : "true",
   "url" : "http://127.0.0.1:18080/page/update",
   "version" : "13"
})";

class UpdateHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << library_.error();
        GameCatalog::Instance().Clear();
        GetAppState() = AppState{};
        SetSingleInstanceFolderForTesting(folder_.path());
        // Records each target instead of opening it and reports success, so opened_ shows whether
        // the update page was chosen.
        platform::SetShellOpenerForTesting([this](const std::string& target) {
            opened_.push_back(target);
            return true;
        });
        CDialog_ZiruZod::UseFunctionLibraryForTesting(&library_);
        // The double keeps its notes in one process-wide record, so reading them here clears
        // whatever an earlier test left.
        Noted();
        main_.SetProgramFolder(folder_.path());
        main_.Startup(kMainLayout, kMainTitle, nullptr, 1, 1, kMainInstanceName, 0);
        ASSERT_NE(main_.GetWindow(), nullptr);
        // Settings is a singleton shared by every test, so TearDown clears this again.
        Settings::Instance().set_update_description(kDescription);
    }
    void TearDown() override {
        xcgui_testing::CloseAllWindowsForTesting();
        xcgui_testing::ProcessEventsForTesting();
        CDialog_ZiruZod::UseFunctionLibraryForTesting(nullptr);
        platform::SetShellOpenerForTesting(nullptr);
        SetSingleInstanceFolderForTesting("");
        Settings::Instance().set_update_description("");
    }

    // Reads the double's notes through private ordinal 1002, which also clears them; the result is
    // an empty string when that ordinal cannot be resolved.
    std::string Noted() {
        auto take = reinterpret_cast<void (*)(std::string*)>(library_.Resolve(1002));
        std::string noted;
        if (take != nullptr) take(&noted);
        return noted;
    }
    // Asks private ordinal 1003 for the window the last download was handed; Noted() resets that
    // to null, so call this first.
    void* DownloadWindow() {
        auto window = reinterpret_cast<void* (*)()>(library_.Resolve(1003));
        return window != nullptr ? window() : nullptr;
    }

    test::ProgramFolder folder_;
    ScriptedStartup services_;
    InstantClock clock_;
    // Takes pointers to services_ and clock_, which are declared above it and so are constructed
    // first.
    CUi_Main main_{&services_, &clock_};
    FunctionLibrary library_{ORVANE_FAKE_UPDATE_LIBRARY};
    std::vector<std::string> opened_;
};

TEST_F(UpdateHandOver, TheAddressGoesToTheLibraryWithTheMainWindow) {
    // As the update check calls it: from the start-up worker.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        main_.StartUpdater(kDescription);
        done = true;
    });
    // The hand-over runs on the user-interface thread, which this loop is.
    EXPECT_TRUE(test::WaitFor([&] { return done.load(); }, 30000));
    worker.join();
    // Read before Noted(), which clears the noted window along with the rest.
    void* window = DownloadWindow();
    // No unpack, empty fields and no ordinal 8 call, then one download call with the description's
    // download_path.
    EXPECT_EQ(Noted(), "0||||0|0|1|http://127.0.0.1:18080/download/orvane_13.zip");
    EXPECT_EQ(window, static_cast<void*>(main_.GetNativeWindow()));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateHandOver, WhatIsNoDescriptionStartsNothing) {
    // An empty string, text that is not JSON, and JSON that is an array rather than an object.
    for (const char* text : {"", "not json", "[1, 2]"}) {
        main_.StartUpdater(text);
        // No download suffix follows the six base fields, so ordinal 4 was never called.
        EXPECT_EQ(Noted(), "0||||0|0") << text;
    }
    EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateHandOver, APackageManagedClientOpensTheUpdatePage) {
    // A marker file in the program folder makes the client count as package-managed.
    std::ofstream(folder_.path() + "/installed-by-package") << "deb\n";
    main_.StartUpdater(kDescription);
    EXPECT_EQ(Noted(), "0||||0|0");
    // The page opened is the description's url, not its download_path.
    EXPECT_EQ(opened_, (std::vector<std::string>{"http://127.0.0.1:18080/page/update"}));
}

}  // namespace
}  // namespace orvane
