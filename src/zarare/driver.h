// The driver program's run: it picks the node, starts the relay, moves the
// game's processes into its group, installs the rules and routes, reports
// to the client, and undoes all of it at the end (on "stop", SIGTERM,
// SIGINT, SIGHUP and when the client that started it is gone). A run
// killed outright is undone by the next start or by "stop".
#pragma once

#include <string>

#include "zarare/command_line.h"
#include "zarare/instance.h"

namespace orvane::zarare {

inline constexpr int kExitDone = 0;
inline constexpr int kExitGaveUp = 1;
inline constexpr int kExitBadInput = 2;

struct DriverOptions {
    // Where the deployment file lies: the program folder the driver
    // program's "net" folder is in.
    std::string program_folder;
    std::string run_folder = kRunFolder;
};

// SIGTERM, SIGINT and SIGHUP end a run through its loop, which undoes it; a
// reader that goes away never ends the program. Call before any thread
// starts.
void WatchTerminationSignals();

// "stop": ends a run of this network namespace that began before this call
// and undoes what any run left.
int RunStop(const DriverOptions& options);
// A run for the command line. Returns its exit status.
int RunDriver(const CommandLine& line, const DriverOptions& options);

// Tells the client on the notice port that the driver program gives up.
void TellGiveUp(uint16_t notice_port, const std::string& text);

}  // namespace orvane::zarare
