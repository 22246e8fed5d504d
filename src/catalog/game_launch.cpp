#include "catalog/game_launch.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "catalog/game_catalog.h"
#include "core/function_library.h"
#include "core/log.h"
#include "platform/process.h"
#include "platform/session_user.h"
#include "platform/steam_client.h"
#include "platform/text.h"

namespace orvane {

namespace {

constexpr std::size_t kCommandLimit = 1024;
constexpr const char* kSteamScript = "steam.sh";

// A console line of at most 1023 characters; the console ends each line
// itself, so the format's own last line break is left to it.
template <class... Args>
void ConsoleLine(const char* format, Args... args) {
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    std::string_view line(buffer);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    LogToConsole(line);
}

void StartFailed(const std::string& command, int error) {
    ConsoleLine("%s error \n code: %d\n", command.c_str(), error);
}

// The first 1024 UTF-16 characters of the command (never half a pair).
std::string LimitCommand(const std::string& command) {
    std::u16string wide = platform::SystemToUtf16(command);
    if (wide.size() <= kCommandLimit) return command;
    std::size_t keep = kCommandLimit;
    if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
    wide.resize(keep);
    return platform::Utf16ToSystem(wide);
}

std::string Canonical(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

bool IsSteamClient(const std::string& program, const std::string& steam_path) {
    return !steam_path.empty() && Canonical(program) == Canonical(steam_path);
}

}  // namespace

std::string ReadSteamPath() {
    const std::optional<platform::SessionUser> user = platform::FindSessionUser();
    if (!user) {
        ConsoleLine("open register key error %s:%s  -code-%d\n", "~/.steam/steam", kSteamScript,
                    ENOENT);
        return {};
    }
    const platform::SteamClientLookup lookup = platform::FindSteamClient(*user);
    if (!lookup.path.empty()) return lookup.path;
    if (!lookup.folder_found) {
        ConsoleLine("open register key error %s:%s  -code-%d\n", lookup.folder.c_str(),
                    kSteamScript, lookup.error);
    } else {
        ConsoleLine("get register value error %s:%s  -code-%d\n", lookup.folder.c_str(),
                    kSteamScript, lookup.error);
    }
    return {};
}

bool StartGame(const std::string& command, const std::string& steam_path) {
    const std::string line = LimitCommand(command);
    // Games are the person's, not root's: without a desktop user nothing is
    // started.
    const std::optional<platform::SessionUser> user = platform::FindSessionUser();
    if (!user || user->uid == 0) {
        StartFailed(line, EPERM);
        return false;
    }
    std::optional<platform::ResolvedCommand> resolved = platform::ResolveCommandLine(line);
    if (!resolved) {
        StartFailed(line, errno != 0 ? errno : ENOENT);
        return false;
    }
    platform::StartOptions options;
    options.as_user = &*user;
    // Like a program given a console of its own: its output is not ours.
    options.quiet = true;
    // A game finds its files beside its program; the Steam client keeps
    // the folder it was given.
    if (!IsSteamClient(resolved->program, steam_path)) {
        options.working_directory = std::filesystem::path(resolved->program).parent_path().string();
    }
    std::vector<std::string> argv = std::move(resolved->argv);
    argv[0] = resolved->program;
    if (!platform::StartProgram(argv, options)) {
        StartFailed(line, errno);
        return false;
    }
    return true;
}

bool StartGame(const std::string& command) {
    return StartGame(command, GameCatalog::Instance().steam_path());
}

ProgramPicker LibraryProgramPicker(void* owner_window) {
    return [owner_window] { return FunctionLibrary::Instance().PickProgram(owner_window); };
}

std::string ChooseGameProgram(GameCatalog& catalog, int32_t game_id, int32_t area_id,
                              const ProgramPicker& picker) {
    const std::u16string picked = picker ? picker() : std::u16string();
    if (picked.empty()) return {};
    const std::string path = platform::Utf16ToSystem(picked);
    catalog.SetLaunchCommand(game_id, area_id, path);
    StartGame(path, catalog.steam_path());
    ConsoleLine("游戏路径:%s\n", path.c_str());
    return path;
}

bool LaunchGame(GameCatalog& catalog, int32_t game_id, int32_t area_id,
                const ProgramPicker& picker) {
    const std::string command = catalog.GetLaunchCommand(game_id, area_id);
    if (command.empty()) return !ChooseGameProgram(catalog, game_id, area_id, picker).empty();
    const std::string steam_path = catalog.steam_path();
    if (catalog.IsServiceSteamCommand(game_id, area_id)) {
        // The code is the service's: it may only ever reach the Steam client
        // as its argument, never be a command of its own.
        const std::string prefix = "\"" + steam_path + "\" ";
        if (steam_path.empty() || command.compare(0, prefix.size(), prefix) != 0 ||
            platform::SplitCommandLine(command).front() != steam_path) {
            StartFailed(command, ENOENT);
            return false;
        }
    }
    return StartGame(command, steam_path);
}

}  // namespace orvane
