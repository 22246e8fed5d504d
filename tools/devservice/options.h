// Command line of orvane-devservice.
#pragma once

#include <string>
#include <vector>

#include "devservice/dev_service.h"

namespace orvane::devservice {

struct Options {
    DevServiceConfig config;  // keys are filled from the deployment file later
    std::string deployment;   // empty: the deployment file beside the program
    bool help = false;
};

inline constexpr const char* kUsage =
    "usage: orvane-devservice [options]\n"
    "  --host ADDRESS       loopback address to listen on (default 127.0.0.1)\n"
    "  --port N             HTTP port (default 18080; 0 picks a free one)\n"
    "  --push-port N        push channel port (default 18081; 0 picks a free one)\n"
    "  --deployment FILE    deployment file with the keys (default: beside the program)\n"
    "  --fixtures DIR       fixture folder (default: the source fixtures)\n"
    "  --downloads DIR      files served under /download/ (default: the build's update)\n"
    "  --scenario KEY=VALUE scenario switch, may be repeated (see GET /__scenario)\n"
    "  --quiet              no request lines on standard output\n"
    "  --help               this text\n";

// args without the program name. False with a reason for an unknown option,
// a missing or bad value, or a host outside 127.0.0.0/8.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

}  // namespace orvane::devservice
