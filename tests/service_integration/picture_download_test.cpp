#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/game_list_loader.h"
#include "catalog/game_pic_downloader.h"
#include "service/http_transfer.h"
#include "service_fixture.h"
#include "support/stand_in_service.h"

namespace orvane {
namespace {

// One received picture event: owning game, area, picture kind and the path of the written file.
struct Picture {
    int game = 0;
    int area = 0;
    int kind = 0;
    std::string path;
};

// The main window's side of event 12: what arrived, then the handler.
class PictureSink : public EventReceiver {
public:
    // Owned by kMainProcOwner and bound to kPictureReady, so it receives the picture events
    // addressed to the main window.
    explicit PictureSink(GameCatalog& catalog) : EventReceiver(kMainProcOwner), catalog(&catalog) {
        Bind(EventId::kPictureReady, &PictureSink::On);
    }
    void On(Event_Zq* event) {
        const auto* picture = dynamic_cast<const PictureEvent*>(event);
        // Any other event type under this id fails the test instead of being read through a null
        // pointer.
        ASSERT_NE(picture, nullptr);
        received.push_back({picture->argument, picture->area_id, picture->kind, picture->text});
        // A test that builds its own catalog swaps this pointer, so the handler always updates the
        // catalog the downloader reads.
        OnPictureReady(*catalog, event);
    }
    std::vector<Picture> received;
    GameCatalog* catalog;
};

class PictureDownloadTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        Settings::Instance().set_service_address(service_->base_url());
        // An empty path source keeps paths from the machine out of the catalog; user games start
        // from an empty object and are cleaned once the list has loaded.
        catalog_.set_steam_path_source([] { return std::string(); });
        catalog_.LoadUserGames(Json::Value(Json::objectValue));
        ASSERT_TRUE(LoadGameList(catalog_));
        catalog_.CleanUserGames();
    }

    // The picture requests the stand-in saw since the last call, by path.
    std::map<std::string, int> PictureRequests() {
        // The whole log must fit in 1 MiB, since GetIntoBuffer fills at most the buffer's size.
        std::vector<unsigned char> buffer(1 << 20);
        HttpTransfer transfer(service_->base_url() + "/__requests?since=" + std::to_string(seen_));
        const std::size_t n = transfer.GetIntoBuffer(buffer.data(), buffer.size());
        const Json::Value log =
            test::ParseJson(std::string(reinterpret_cast<const char*>(buffer.data()), n));
        std::map<std::string, int> counts;
        for (const Json::Value& entry : log["requests"]) {
            // seen_ advances to the highest sequence number read, so the next call asks only for
            // newer requests.
            seen_ = std::max(seen_, entry["seq"].asInt64());
            const std::string path = entry["path"].asString();
            // Only paths under /pic/ are counted; all other paths in the log are ignored.
            if (path.rfind("/pic/", 0) == 0) ++counts[path];
        }
        return counts;
    }

    std::string PictureFolder() const { return folder_.path() + "/temp/logo/"; }
    std::set<std::string> FilesOnDisk() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(PictureFolder())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::unique_ptr<devservice::DevService> service_;
    GameCatalog catalog_;
    // Declared after catalog_, so the sink is built with a catalog that already exists.
    PictureSink sink_{catalog_};
    std::int64_t seen_ = 0;
};

TEST_F(PictureDownloadTest, FirstRunFetchesEachFileOnceAndTellsTheWindows) {
    // Selecting 1005/2041 makes that game's image the one image-kind picture a window shows.
    catalog_.SetCurrent(1005, 2041);
    // Drains the log of the requests made while the list loaded in SetUp.
    PictureRequests();
    GamePicDownLoader downloader(catalog_, folder_.path());
    downloader.Run();
    view_.Pump();

    // Every name once, however many records share it.
    const std::map<std::string, int> requests = PictureRequests();
    std::set<std::string> requested_names;
    // Each path is requested once, and no two paths share a file name, since files are stored by
    // name alone in one folder.
    for (const auto& [path, count] : requests) {
        EXPECT_EQ(count, 1) << path;
        EXPECT_TRUE(requested_names.insert(path.substr(path.rfind('/') + 1)).second) << path;
    }
    EXPECT_EQ(requests.count("/pic/game/g1009/logo.png"), 1u);
    // A second address ending in logo.png is not requested, because g1009's file already took that
    // name.
    EXPECT_EQ(requests.count("/pic/game/g1008/logo.png"), 0u);
    EXPECT_EQ(requests.count("/pic/game/shared_path.png"), 1u);
    EXPECT_EQ(requests.count("/pic/game/a2002_logo.png"), 1u);
    EXPECT_EQ(FilesOnDisk(), requested_names);
    for (const std::string& name : requested_names) {
        const std::string bytes = folder_.Read("temp/logo/" + name);
        // Each stored file starts with the PNG signature, so the bodies were written as received.
        EXPECT_EQ(bytes.substr(0, 4), "\x89PNG") << name;
    }

    // One event per file written, the logo first for each record.
    ASSERT_EQ(sink_.received.size(), requested_names.size());
    // Keyed by file name, so a shared name maps to the one record that fetched it.
    std::map<std::string, Picture> by_file;
    for (const Picture& p : sink_.received) {
        EXPECT_EQ(p.path.rfind(PictureFolder(), 0), 0u) << p.path;
        by_file[p.path.substr(PictureFolder().size())] = p;
    }
    // The "all games" list starts with 1009/2081 (sort 0), which owns both
    // shared names.
    EXPECT_EQ(sink_.received[0].game, 1009);
    EXPECT_EQ(sink_.received[0].kind, kPictureLogo);
    EXPECT_EQ(by_file["logo.png"].game, 1009);
    EXPECT_EQ(by_file["shared_path.png"].game, 1009);
    EXPECT_EQ(by_file["shared_path.png"].kind, kPicturePath);
    EXPECT_EQ(by_file["a2002_logo.png"].area, 2002);

    // The windows heard of the pictures they show.
    for (const Picture& p : sink_.received) {
        bool shown = false;
        // The expected view update for each kind: path pictures always, detail pictures only for
        // hot games, logos only for the user's games, and the image only for the selected game.
        switch (p.kind) {
            case kPicturePath:
                shown = true;
                break;
            case kPictureDetail:
                shown = catalog_.IsInCategory(p.game, p.area, GameCategory::Hot);
                break;
            case kPictureLogo:
                shown = catalog_.HasUserGame(p.game, p.area);
                break;
            case kPictureImage:
                shown = p.game == 1005 && p.area == 2041;
                break;
        }
        const std::string call = "UpdateGameEntry(" + std::to_string(p.game) + "," +
                                 std::to_string(p.area) + "," + p.path + "," +
                                 std::to_string(p.kind) + ")";
        // The call string is what the view records, with the kind as a number; a picture that is
        // not shown must produce no call at all.
        EXPECT_EQ(view_.CallsOf(call).size(), shown ? 1u : 0u) << call;
    }
    // The hot games the user list started with, the selected game's picture.
    EXPECT_EQ(view_.CallsOf("UpdateGameEntry(1009,2081," + PictureFolder() + "logo.png,2)").size(),
              1u);
    EXPECT_EQ(
        view_.CallsOf("UpdateGameEntry(1005,2041," + PictureFolder() + "g1005_img.png,3)").size(),
        1u);

    // A second start finds everything on disk.
    sink_.received.clear();
    view_.ClearCalls();
    // A new downloader over the same folder must find every file on disk and send neither requests
    // nor events.
    GamePicDownLoader second(catalog_, folder_.path());
    second.Run();
    view_.Pump();
    EXPECT_TRUE(PictureRequests().empty());
    EXPECT_TRUE(sink_.received.empty());
    EXPECT_TRUE(view_.CallsOf("UpdateGameEntry").empty());
}

TEST_F(PictureDownloadTest, AFailedTransferLeavesAnEmptyFileAndStillTellsTheWindows) {
    GameCatalog catalog;
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::DeadPort());
    Json::Value game(Json::objectValue);
    game["id"] = 77;
    game["path"] = dead + "/pic/dead_path.png";
    game["new_logo"] = service_->base_url() + "/pic/alive_logo.png";
    ASSERT_TRUE(catalog.AddGame(game));
    catalog.AddUserGame(77, 0);
    // Points the sink at this catalog so OnPictureReady updates the same catalog the downloader
    // reads.
    sink_.catalog = &catalog;
    GamePicDownLoader downloader(catalog, folder_.path());
    downloader.Run();
    view_.Pump();
    // The failed transfer still leaves an empty file named after the picture, and the windows are
    // told of it with kind 0, just as of the logo with kind 2.
    EXPECT_EQ(FilesOnDisk(), (std::set<std::string>{"alive_logo.png", "dead_path.png"}));
    EXPECT_EQ(folder_.Read("temp/logo/dead_path.png"), "");
    EXPECT_EQ(view_.CallsOf("UpdateGameEntry(77,0," + PictureFolder() + "dead_path.png,0)").size(),
              1u);
    EXPECT_EQ(view_.CallsOf("UpdateGameEntry(77,0," + PictureFolder() + "alive_logo.png,2)").size(),
              1u);

    // Never retried: the empty file stays.
    view_.ClearCalls();
    // An existing file, even an empty one, counts as downloaded, so the second run sends no
    // update.
    GamePicDownLoader again(catalog, folder_.path());
    again.Run();
    view_.Pump();
    EXPECT_TRUE(view_.CallsOf("UpdateGameEntry").empty());
    EXPECT_EQ(folder_.Read("temp/logo/dead_path.png"), "");
}

TEST_F(PictureDownloadTest, NoPictureFolderNoDownloads) {
    // The program folder's "temp" is a file: nothing can be stored.
    folder_.Write("temp", "x");
    PictureRequests();
    // With no picture folder the downloader makes no request and posts no event.
    GamePicDownLoader downloader(catalog_, folder_.path());
    downloader.Run();
    view_.Pump();
    EXPECT_TRUE(PictureRequests().empty());
    EXPECT_TRUE(sink_.received.empty());
}

}  // namespace
}  // namespace orvane
