/*
 * Fetches the game pictures named in the catalogue's "all games" list into a cache folder on a
 * worker thread, and decides on the user-interface thread whether the view shows each new file.
 * Run walks every row's record and picture kinds in kDownloadOrder, skips file names already met
 * this run, and hands each address to DownloadPicture. DownloadPicture checks the name, skips
 * files already on disk, fetches into the shared buffer, writes the file atomically and posts the
 * event. Stop sets stop_, waits on ended_ until Run's guard clears running_, then resets stop_ so
 * a later run can proceed.
 */
#include "catalog/game_pic_downloader.h"

#include <string_view>
#include <utility>
#include <vector>

#include "catalog/game_catalog.h"
#include "core/view_interface.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "service/http_transfer.h"

namespace orvane {

namespace {

// Logo first: the user's own list is what the main window shows first.
constexpr int32_t kDownloadOrder[] = {kPictureLogo, kPicturePath, kPictureDetail, kPictureImage};

}  // namespace

// The view is built with an explicit length of 3 so that the NUL byte is in the set; a plain
// literal would end before it. For example, "x.png" passes, while "a/x.png" and "a\x.png" fail.
bool IsPictureFileName(const std::string& name) {
    // The name comes from an address the service sends: it must name a file
    // of the picture folder and nothing else.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

bool DownloadPicture(const std::string& address, const std::string& folder, unsigned char* buffer,
                     std::size_t capacity, std::unique_ptr<PictureEvent> event) {
    const std::size_t slash = address.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string name = address.substr(slash + 1);
    if (!IsPictureFileName(name)) return false;
    // picture_folder() already ends in "/", so Run's calls join without doubling it: "…/logo/" +
    // "x.png".
    const std::string path =
        folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
    // Pictures are never refreshed: what is on disk stays, even an empty
    // file left by a failed transfer.
    if (platform::FileExists(path)) return false;

    std::size_t stored = 0;
    {
        // The transfer object lives only inside this block, so it is destroyed before the file is
        // written.
        HttpTransfer transfer(address);
        stored = transfer.GetIntoBuffer(buffer, capacity);
    }
    // Only the stored bytes are written, never the whole buffer.
    const std::string_view bytes(reinterpret_cast<const char*>(buffer), stored);
    if (!platform::WriteFileAtomic(path, bytes, 0644)) return false;
    // The path is set only after the write succeeds; on every earlier return the event is
    // destroyed unposted.
    event->text = path;
    PostEvent(std::move(event));
    return true;
}

GamePicDownLoader& GamePicDownLoader::Instance() {
    // Built on first call from the catalogue singleton and the program folder; C++ makes that
    // first initialisation thread-safe.
    static GamePicDownLoader downloader(GameCatalog::Instance(), platform::ProgramFolder());
    return downloader;
}

GamePicDownLoader::GamePicDownLoader(GameCatalog& catalog, std::string program_folder)
    : catalog_(catalog), program_folder_(std::move(program_folder)) {}

GamePicDownLoader::~GamePicDownLoader() { Stop(); }

void GamePicDownLoader::Stop() {
    // Set without the lock so that Run, which tests it before each picture, can see it while Stop
    // waits.
    stop_ = true;
    std::unique_lock lock(mutex_);
    // Returns at once when no run is active, because running_ is then false.
    ended_.wait(lock, [this] { return !running_; });
    // Cleared again so that the next Run is not stopped before it starts.
    stop_ = false;
}

std::string GamePicDownLoader::picture_folder() const {
    return platform::PictureCacheFolder(program_folder_) + "/";
}

void GamePicDownLoader::Run() {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    // Its destructor runs on every return from Run, including the early ones, so Stop's wait
    // always ends.
    struct Ended {
        GamePicDownLoader* self;
        ~Ended() {
            std::lock_guard lock(self->mutex_);
            self->running_ = false;
            self->ended_.notify_all();
        }
    } ended{this};
    // Emptied at the start of each run, so every run checks each name against the disk again.
    names_.clear();
    // CreateFolder makes the cache folder ("temp" beside the program) too.
    const std::string folder = picture_folder();
    // When the folder cannot be made, the run ends without fetching anything.
    if (!platform::CreateFolder(folder)) return;

    // One buffer of kBufferSize bytes is reused for every picture of the run.
    std::vector<unsigned char> buffer(kBufferSize);
    std::vector<CategoryEntry> rows;
    catalog_.GetCategoryList(GameCategory::All, rows);
    for (const CategoryEntry& row : rows) {
        GameRecord record;
        if (!catalog_.FindRecord(row.game_id, row.area_id, record)) continue;
        for (int32_t kind : kDownloadOrder) {
            // Checked before each picture, so a stop takes effect once the current transfer ends.
            if (stop_) return;
            const std::string address = catalog_.GetPictureAddress(row.game_id, row.area_id, kind);
            const std::size_t slash = address.rfind('/');
            // A name this run has already met is on disk or cannot be.
            if (slash != std::string::npos && !names_.insert(address.substr(slash + 1)).second) {
                continue;
            }
            // The result is ignored: a skipped or failed picture does not end the loop.
            DownloadPicture(address, folder, buffer.data(), buffer.size(),
                            std::make_unique<PictureEvent>(row.game_id, row.area_id, kind));
        }
    }
}

void OnPictureReady(GameCatalog& catalog, Event_Zq* event) {
    // Any event that is not a PictureEvent fails the cast and is ignored.
    const auto* picture = dynamic_cast<const PictureEvent*>(event);
    ViewInterface* view = View();
    if (picture == nullptr || view == nullptr) return;
    const int32_t game_id = picture->argument;
    const int32_t area_id = picture->area_id;
    bool show = false;
    switch (picture->kind) {
        case kPictureImage:
            show = catalog.IsCurrent(game_id, area_id);
            break;
        case kPictureLogo:
            show = catalog.HasUserGame(game_id, area_id);
            break;
        case kPictureDetail:
            show = catalog.IsInCategory(game_id, area_id, GameCategory::Hot);
            break;
        case kPicturePath:
            show = true;
            break;
        // Unknown kinds leave show false, so the view is not updated.
        default:
            break;
    }
    if (show) {
        // The path is converted from the system encoding to UTF-16 for the view.
        view->UpdateGameEntry(game_id, area_id, platform::SystemToUtf16(picture->text),
                              picture->kind);
    }
}

}  // namespace orvane
