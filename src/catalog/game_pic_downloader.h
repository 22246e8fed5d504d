// The picture downloader: once per start, after the catalogue is filled, it
// fetches every game picture that is not on disk yet into the picture folder
// and tells the windows about each new file (event 12).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/event.h"

namespace orvane {

class GameCatalog;

// Event 12: a picture file was written. argument = game id; text = the full
// path of the file.
struct PictureEvent : Event_Zq {
    PictureEvent(int32_t game_id, int32_t area_id, int32_t kind)
        : Event_Zq(EventId::kPictureReady, game_id), area_id(area_id), kind(kind) {}

    int32_t area_id = 0;
    int32_t kind = 0;  // PictureKind
};

// Whether a picture's file name stays inside the picture folder: not empty,
// not "." or "..", and no separator of either system.
bool IsPictureFileName(const std::string& name);

// Downloads the address into folder + its file name (the part after the last
// "/") unless that file exists, writes exactly the bytes received (none after
// a failed transfer) and posts the event with the path as its text. The event
// is dropped when the address has no "/", the name is no file name of the
// folder, the file exists or cannot be written. True when it was posted.
bool DownloadPicture(const std::string& address, const std::string& folder, unsigned char* buffer,
                     std::size_t capacity, std::unique_ptr<PictureEvent> event);

class GamePicDownLoader : public ThreadBase {
  public:
    static constexpr std::size_t kBufferSize = 1048576;

    // The client's downloader: the program folder and the client catalogue.
    static GamePicDownLoader& Instance();

    // Pictures go to program_folder + "/temp/logo/", or to the user's cache
    // folder when the program folder is not writable.
    GamePicDownLoader(GameCatalog& catalog, std::string program_folder);
    // Stops a run that is still going (at process exit the catalogue and
    // the transport go away under it).
    ~GamePicDownLoader() override;

    // Any thread. The run ends after the picture in transfer; waits for
    // that. Later runs start again from scratch.
    void Stop();

    // The thread body: every record of the "all games" list, pictures in
    // the order logo, path, detail, image.
    void Run() override;

    std::string picture_folder() const;

  private:
    GameCatalog& catalog_;
    std::string program_folder_;
    // Names met during the current run.
    std::set<std::string> names_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
};

// Event 12 on the user-interface thread: hands the new file to the view when
// the window showing that kind of picture has the game: the selected game's
// picture (3) only for the current game, the user list's logo (2) only for
// a user game, the hot tile's picture (1) only for a hot game, the all-games
// list's picture (0) always.
void OnPictureReady(GameCatalog& catalog, Event_Zq* event);

}  // namespace orvane
