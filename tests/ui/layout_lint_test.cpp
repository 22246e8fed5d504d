// The product's layouts: each loads, every picture it names exists, and
// every element the code looks up or binds is in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "framework/xcgui/xcgui.h"
#include "platform/files.h"
#include "ui_test_support.h"

namespace orvane {
namespace {

const std::string kResources = std::string(ORVANE_BIN_DIR);

// Element IDs the screens look up, per layout.
const std::map<std::string, std::vector<std::string>> kLookedUp = {
    {"orvane/ui_popup.xml",
     {"@ID_Ele_Popup_MainContent", "@ID_Text_PopupVersion", "@ID_Text_PopupTextUp",
      "@ID_Text_PopupTextDown", "@ID_Pic_PopupShowLogo", "@ID_Btn_PopupLeft",
      "@ID_Btn_PopupCenter", "@ID_Btn_PopupRight"}},
    {"orvane/ui_start.xml",
     {"@ID_Ele_StartPointContent", "@ID_Layout_StartPoint", "@ID_Text_StartVersion",
      "@ID_Text_StartInfo", "@ID_Pic_StartLogo"}},
    {"orvane/ui_main.xml",
     {"@ID_Btn_MainClose", "@ID_Btn_MainMin", "@ID_Text_MainVersion", "@ID_Text_NoticeInfo"}},
};

// Pictures the screens load by name from "orvane/skin_pic".
const std::vector<std::string> kPicturesLoaded = {
    "exclamation.png", "question.png",     "msg_logo_right.png",
    "point_dark.png",  "point_bright.png", "start_logo.png",
};

TEST(LayoutLint, EveryLayoutLoadsAndHasWhatTheCodeLooksUp) {
    test::UiTest ui;
    for (const auto& [layout, ids] : kLookedUp) {
        SCOPED_TRACE(layout);
        const std::string path = platform::JoinPath(kResources, layout);
        XcLayoutReferences refs = XC_ListLayoutReferences(path);
        ASSERT_TRUE(refs.ok) << refs.error;
        for (const auto& id : ids) {
            EXPECT_NE(std::find(refs.ids.begin(), refs.ids.end(), id), refs.ids.end()) << id;
        }
        for (const auto& picture : refs.pictures) {
            EXPECT_TRUE(platform::FileExists(picture)) << picture;
        }
        HWINDOW window = XC_LoadLayout(path);
        ASSERT_NE(window, nullptr) << XC_GetLastError();
        for (const auto& id : ids) EXPECT_NE(XC_GetObjectByIDName(window, id), nullptr) << id;
        XWnd_CloseWindow(window);
    }
}

TEST(LayoutLint, PicturesTheScreensLoadExist) {
    for (const auto& name : kPicturesLoaded) {
        EXPECT_TRUE(platform::FileExists(platform::JoinPath(kResources, "orvane/skin_pic/" + name)))
            << name;
    }
}

}  // namespace
}  // namespace orvane
