// What the client window tests share: a program folder of their own, a
// scripted start-up, a clock that does not wait, and a hand that answers
// the main window's message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/startup_worker.h"
#include "ui/cui_main.h"
#include "ui_test_support.h"

namespace orvane::test {

namespace fs = std::filesystem;

// A program folder of its own with the product's resource tree, so that the
// client writes its settings and log there.
class ProgramFolder {
  public:
    ProgramFolder() {
        char pattern[] = "/tmp/orvane_ui_XXXXXX";
        path_ = mkdtemp(pattern);
        fs::copy(fs::path(ORVANE_BIN_DIR) / "orvane", fs::path(path_) / "orvane",
                 fs::copy_options::recursive);
    }
    ~ProgramFolder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string Read(const std::string& name) const {
        std::ifstream in(fs::path(path_) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
};

inline std::string TextOf(HWINDOW window, const char* id) {
    return XShapeText_GetText(XC_GetObjectByIDName(window, id));
}

inline void Press(HWINDOW window, Qt::Key key) {
    QWidget* widget = test::WidgetOf(reinterpret_cast<HXCGUI>(window));
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, key);
}

class ScriptedStartup : public StartupServices {
  public:
    bool reachable = true;
    std::atomic<int> address_attempts{0};
    bool ResolveServiceAddress() override {
        ++address_attempts;
        return reachable;
    }
    bool CheckForUpdate(bool& go_on) override {
        go_on = true;
        return true;
    }
    bool LoadClientConfiguration() override { return true; }
    bool ConnectPushChannel() override { return false; }
    bool LoadPageAddress(const std::string&) override { return true; }
    bool LoadNotice() override { return true; }
    bool OpenStatistics() override { return true; }
    // The game list step: fills the catalogue when a test gives one.
    std::function<void()> load_games;
    bool LoadGameList() override {
        if (load_games) load_games();
        return true;
    }
    void DownloadBanners() override {}
};

class InstantClock : public Clock {
  public:
    void SleepFor(std::chrono::milliseconds d) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(d.count());
    }
    std::vector<long long> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<long long> sleeps_;
};

// Presses the key in the main window's message box as soon as one is up
// (from the message loop, so also inside the box's own modal run), once;
// notes the box's message.
class PopupPresser {
  public:
    PopupPresser(CUi_Main& main_window, Qt::Key key, std::string* message = nullptr) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &main_window, key, message] {
            HWINDOW box = main_window.popup().GetWindow();
            if (box == nullptr || !XWnd_IsShow(box)) return;
            timer_.stop();
            if (message) *message = TextOf(box, "@ID_Text_PopupTextUp");
            Press(box, key);
        });
        timer_.start(10);
    }

  private:
    QTimer timer_;
};

}  // namespace orvane::test
