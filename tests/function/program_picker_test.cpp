// The program picker (ordinal 15) as the client calls it and the folder
// picker (ordinal 14) as the installer does: through the loaded library,
// inside the calling program's own Qt application (offscreen).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/function_library.h"
#include "core/temp_folder.h"
#include "platform/session_user.h"

namespace orvane {
namespace {

constexpr const char* kLibraryPath = ORVANE_BIN_DIR "/libfunction.so";

TEST(ProgramPickerWithoutWindows, AProgramWithoutWindowsGetsNothing) {
    if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "a Qt application runs already";
    FunctionLibrary library(kLibraryPath);
    ASSERT_TRUE(library.loaded()) << library.error();
    EXPECT_EQ(library.PickProgram(nullptr), u"");
}

class ProgramPickerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() != nullptr) return;
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "function_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }
    // Ended with the suite, so that the toolkit frees what it holds (font
    // caches included) before the process checks for leaks.
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }
    static inline QApplication* application_ = nullptr;

    void SetUp() override {
        ASSERT_TRUE(library_.loaded()) << library_.error();
        // The dialog starts in the desktop user's home: ourselves here.
        setenv("SUDO_UID", std::to_string(geteuid()).c_str(), 1);
        unsetenv("PKEXEC_UID");
    }
    void TearDown() override { unsetenv("SUDO_UID"); }

    // Answers the dialog once it is up; what it saw goes to *seen.
    void AnswerWith(std::function<void(QFileDialog*)> answer) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        });
        timer->start(10);
    }

    FunctionLibrary library_{kLibraryPath};
    test::TempFolder dir_;
};

TEST_F(ProgramPickerTest, ThePickedFileComesBack) {
    const std::string program = dir_.File("游戏 目录/run game");
    std::filesystem::create_directories(dir_.File("游戏 目录"));
    std::ofstream(program) << "#!/bin/sh\n";
    chmod(program.c_str(), 0755);
    QString start;
    bool existing_only = false;
    AnswerWith([&](QFileDialog* dialog) {
        start = dialog->directory().absolutePath();
        existing_only = dialog->fileMode() == QFileDialog::ExistingFile;
        dialog->selectFile(QString::fromStdString(program));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(library_.PickProgram(nullptr), QString::fromStdString(program).toStdU16String());
    EXPECT_TRUE(existing_only);
    const auto user = platform::FindSessionUser();
    ASSERT_TRUE(user.has_value());
    if (QDir(QString::fromStdString(user->home)).exists()) {
        EXPECT_EQ(start, QDir(QString::fromStdString(user->home)).absolutePath());
    }
}

TEST_F(ProgramPickerTest, CancelGivesEmptyText) {
    AnswerWith([](QFileDialog* dialog) { dialog->reject(); });
    int window = 0;  // any handle: the active window becomes the owner
    EXPECT_EQ(library_.PickProgram(&window), u"");
}

TEST_F(ProgramPickerTest, TheFolderPickerGivesAFolderAndStartsInOpt) {
    const std::string folder = dir_.File("安装 位置");
    std::filesystem::create_directories(folder);
    QString start;
    bool folders_only = false;
    AnswerWith([&](QFileDialog* dialog) {
        start = dialog->directory().absolutePath();
        folders_only = dialog->fileMode() == QFileDialog::Directory &&
                       dialog->testOption(QFileDialog::ShowDirsOnly);
        // The person opens the folder and chooses it.
        dialog->setDirectory(QString::fromStdString(folder));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    int window = 0;
    EXPECT_EQ(library_.PickFolder(&window), QString::fromStdString(folder).toStdU16String());
    EXPECT_TRUE(folders_only);
    if (QDir("/opt").exists()) {
        EXPECT_EQ(start, "/opt");
    }

    AnswerWith([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(library_.PickFolder(&window), u"");
    std::u16string picked = u"unchanged";
    std::thread([&] { picked = library_.PickFolder(nullptr); }).join();
    EXPECT_EQ(picked, u"");
}

TEST_F(ProgramPickerTest, OnlyTheUserInterfaceThreadMayAsk) {
    std::u16string picked = u"unchanged";
    std::thread([&] { picked = library_.PickProgram(nullptr); }).join();
    EXPECT_EQ(picked, u"");
}

}  // namespace
}  // namespace orvane
