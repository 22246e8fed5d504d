/*
 * Checks picture handling. It covers which file names may be stored in a picture folder, and that
 * DownloadPicture neither fetches nor posts an event when the name would leave the folder or the
 * file already exists. It also checks that OnPictureReady forwards a ready picture to the view
 * only where that kind is shown. A RecordingView captures the view calls for checking.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/game_pic_downloader.h"
#include "core/temp_folder.h"
#include "support/recording_view.h"
#include "support/json_parse.h"

namespace orvane {
namespace {

TEST(PictureFileName, OnlyNamesOfFilesInTheFolder) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Dots alone are allowed unless the name is exactly . or ..; empty names, backslashes and
    // embedded NUL bytes are not.
    const Case cases[] = {
        {"logo.png", true},  {"a b.png?v=1", true},
        {"..png", true},     {"...", true},
        {"", false},         {".", false},
        {"..", false},       {"..\\..\\etc\\x", false},
        {"a\\b.png", false}, {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPictureFileName(c.name), c.ok) << c.name;
}

TEST(DownloadPicture, NothingIsFetchedOrPostedForNamesOutsideTheFolderOrFilesOnDisk) {
    test::RecordingView view;
    test::TempFolder parent;
    const std::string folder = parent.File("logo/");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    test::TempFolder outside;
    outside.Write("kept.png", "old");
    std::vector<unsigned char> buffer(16);
    // A file already there is never fetched again (the host below would
    // not answer anyway).
    std::ofstream(folder + "have.png") << "";
    const std::string addresses[] = {
        "no-slash.png",
        "http://127.0.0.1:9/pic/",
        "http://127.0.0.1:9/pic/.",
        "http://127.0.0.1:9/pic/..",
        "http://127.0.0.1:9/pic/..\\..\\" + outside.path().substr(5) + "\\kept.png",
        "http://127.0.0.1:9/pic/have.png",
    };
    for (const std::string& address : addresses) {
        EXPECT_FALSE(DownloadPicture(address, folder, buffer.data(), buffer.size(),
                                     std::make_unique<PictureEvent>(1, 2, kPictureLogo)))
            << address;
    }
    // No event was posted for any address.
    EXPECT_EQ(view.Pending(), 0u);
    EXPECT_EQ(outside.Read("kept.png"), "old");
    // The folder still holds only have.png.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

// The event 12 handler shows a picture only where that kind is on screen.
class PictureReadyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(catalog_.AddGame(test::ParseJson(R"({"id": 5, "name": "n", "server": [
            {"id": 1, "recommend": 1}, {"id": 2}]})")));
        // Area 2 is a user game; area 1 is the current one and the only hot one.
        catalog_.AddUserGame(5, 2);
        catalog_.SetCurrent(5, 1);
    }

    std::vector<std::string> Shown(int game, int area, int kind) {
        view_.ClearCalls();
        PictureEvent event(game, area, kind);
        // A fixed path, so each expected call can be spelled out in full.
        event.text = "/p/temp/logo/图.png";
        OnPictureReady(catalog_, &event);
        return view_.CallsOf("UpdateGameEntry");
    }

    test::RecordingView view_;
    GameCatalog catalog_;
};

TEST_F(PictureReadyTest, EachKindGoesWhereItIsShown) {
    struct Case {
        int area;
        int kind;
        bool shown;
    };
    const Case cases[] = {
        {1, kPictureImage, true},  {2, kPictureImage, false},   // current game only
        {2, kPictureLogo, true},   {1, kPictureLogo, false},    // user games only
        {1, kPictureDetail, true}, {2, kPictureDetail, false},  // hot games only
        {1, kPicturePath, true},   {2, kPicturePath, true},     // always
        {9, kPicturePath, true},   {1, 4, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> expected =
            c.shown
                ? std::vector<std::string>{"UpdateGameEntry(5," + std::to_string(c.area) +
                                           ",/p/temp/logo/图.png," + std::to_string(c.kind) + ")"}
                : std::vector<std::string>{};
        EXPECT_EQ(Shown(5, c.area, c.kind), expected) << c.area << "/" << c.kind;
    }
}

TEST_F(PictureReadyTest, OtherEventsAreIgnored) {
    // Even with the picture-ready id and a text, this event type produces no view call.
    Event_Zq plain(EventId::kPictureReady, 5);
    plain.text = "/p/x.png";
    OnPictureReady(catalog_, &plain);
    // A null event is ignored too.
    OnPictureReady(catalog_, nullptr);
    EXPECT_TRUE(view_.Calls().empty());
}

}  // namespace
}  // namespace orvane
