// Starting a game after acceleration: the Steam client for Steam games, the
// program the user picked once for the others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

class GameCatalog;

// The Steam program of the desktop user (the client as Linux installs it in
// that user's home, else the launcher on the user's PATH); empty, with a
// console line, when there is none.
std::string ReadSteamPath();

// Starts a launch command without a shell and without waiting: split by the
// command-line rules (an unquoted program path with blanks is found by the
// left-to-right prefix search), run as the desktop user, never as root. The
// working directory is the folder of the program found, except for the
// Steam client (the given Steam program), which keeps ours. At most 1024
// UTF-16 characters of the command are used. Failures are console lines;
// false then.
bool StartGame(const std::string& command, const std::string& steam_path);
// The same with the client catalogue's Steam program.
bool StartGame(const std::string& command);

// Asks for a program file; empty = cancelled. User-interface thread.
using ProgramPicker = std::function<std::u16string()>;
// The function library's program-file picker, owned by the given window.
ProgramPicker LibraryProgramPicker(void* owner_window);

// Lets the user pick the game's program: stores it as the record's launch
// command, starts it and writes "游戏路径:..." to the console. Returns the
// path, empty when nothing was picked.
std::string ChooseGameProgram(GameCatalog& catalog, int32_t game_id, int32_t area_id,
                              const ProgramPicker& picker);

// Button "启动游戏" and the automatic start: the game's launch command, or
// the picker when it has none. A Steam command made from the service's code
// starts only the Steam client; without a known Steam program it is not
// started at all. True when a program was started.
bool LaunchGame(GameCatalog& catalog, int32_t game_id, int32_t area_id,
                const ProgramPicker& picker);

}  // namespace orvane
