// The driver program of driver mode ("net/ZARare" beside the client).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "zarare/command_line.h"
#include "zarare/driver.h"

int main(int argc, char** argv) {
    using namespace orvane::zarare;
    // argv[0] is dropped when present; an argc of 0 gives an empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.line) {
        std::fprintf(stderr, "ZARare: %s\n", parsed.error.c_str());
        std::fprintf(stderr,
                     "usage: ZARare stop\n"
                     "       ZARare -c ss://@[NODE]:PORT -notice PORT -name NAME -passwd-fd N\n"
                     "              -udpcap N -tcpcap N -usercap N -timecap N\n"
                     "              (-CH L -HK L -USA L -JAP L -KOR L -EUR L | -single L)\n"
                     "              -app L [-verbose]\n");
        // When the command line got as far as a notice port, the client also gets a give-up
        // datagram carrying the error.
        if (parsed.notice_port != 0) TellGiveUp(parsed.notice_port, "驱动程序参数错误：" + parsed.error);
        return kExitBadInput;
    }
    // Signal watching is set up before either mode runs, so stop and driver mode both see
    // termination.
    WatchTerminationSignals();
    DriverOptions options;
    // The deployment file lies beside the client, one folder up.
    options.program_folder =
        std::filesystem::path(orvane::platform::ProgramFolder()).parent_path().string();
    // Stop mode and driver mode share the options; each returns the exit code.
    return parsed.line->stop ? RunStop(options) : RunDriver(*parsed.line, options);
}
