// The real installer program on a private X display, found and driven over
// the accessibility bus as a screen reader would: its elements by ID and
// name, the folder panel, and the close question answered both ways. It
// never presses install (that would change this machine).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "installer_elements.h"
#include "support/desktop_session.h"

namespace orvane {
namespace {

using test::DesktopSession;

constexpr int kGenerous = 30000;
const std::string kApp = "orvane_install";

class InstallerDesktopTest : public ::testing::Test {
  protected:
    test::CommandResult Atspi(std::initializer_list<std::string> args) {
        std::vector<std::string> argv = {DesktopSession::AtspiScript(), "--timeout", "20"};
        argv.insert(argv.end(), args);
        return desktop_->Run(argv, kGenerous);
    }
    void Press(const std::string& id) {
        const auto pressed = Atspi({"press", kApp, id});
        ASSERT_EQ(pressed.exit_code, 0) << id << ": " << pressed.output << pressed.errors;
    }
    // The accessible object of that ID, as JSON.
    std::string Find(const std::string& id) {
        const auto found = Atspi({"find", kApp, id});
        EXPECT_EQ(found.exit_code, 0) << id << ": " << found.output << found.errors;
        return found.output;
    }

    // The window for the documentation, when ORVANE_SCREENSHOT_DIR names a
    // folder.
    void Shot(const std::string& name) {
        const char* folder = std::getenv("ORVANE_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') return;
        // Let the last change finish painting before the picture is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const auto found = desktop_->Run({"xdotool", "search", "--name", "orvane安装"});
        const std::string window = found.output.substr(0, found.output.find('\n'));
        desktop_->Run({"import", "-window", window, std::string(folder) + "/" + name + ".png"});
    }

    void TearDown() override {
        if (HasFailure() && desktop_ != nullptr) {
            const std::string shot = ::testing::TempDir() + "installer_desktop_failure.png";
            if (desktop_->Screenshot(shot)) std::printf("screen at failure: %s\n", shot.c_str());
            if (installer_) std::printf("installer output:\n%s\n", installer_->Output().c_str());
        }
        installer_.reset();
        desktop_.reset();
    }

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<test::SessionProgram> installer_;
};

TEST_F(InstallerDesktopTest, EveryElementIsOnTheBusAndCloseAsksFirst) {
    // Started by a user, it would ask for root through pkexec.
    if (geteuid() != 0) GTEST_SKIP() << "the installer runs as root; this test needs root";
    desktop_ = std::make_unique<DesktopSession>();
    if (!desktop_->Start()) GTEST_SKIP() << "no desktop session: " << desktop_->SkipReason();
    installer_ = desktop_->Launch({std::string(ORVANE_BIN_DIR) + "/orvane-install"});
    ASSERT_NE(installer_, nullptr);

    auto look_at = [&](test::InstallerPlace place) {
        for (const test::InstallerElement& c : test::InstallerElements()) {
            if (c.place != place) continue;
            const std::string found = Find(c.id);
            EXPECT_NE(found.find(std::string("\"name\": \"") + c.name + "\""), std::string::npos)
                << found;
        }
    };
    look_at(test::InstallerPlace::kPageOne);
    EXPECT_NE(Find("@ID_Cek_Agree").find("\"checked\""), std::string::npos);
    Shot("install");

    // The folder panel: the path, the picker button and the way back.
    Press("@ID_Btn_InstallPathSelf");
    look_at(test::InstallerPlace::kPathPanel);
    Press("@ID_Btn_DefaultPath");

    // Close asks; "取消" keeps the installer, "确定" ends it.
    Press("@ID_BtnClose");
    const std::string question = Find("@ID_Text_InfoShow");
    EXPECT_NE(question.find("确定退出安装吗?"), std::string::npos) << question;
    Press("@ID_Btn_Popup_Cancel");
    EXPECT_TRUE(installer_->Running());
    Press("@ID_BtnClose");
    Press("@ID_Btn_Popup_Sure");
    EXPECT_EQ(installer_->Wait(kGenerous), 0) << installer_->Output();
}

}  // namespace
}  // namespace orvane
