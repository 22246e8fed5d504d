// orvane-netctl [--socket PATH] status|cleanup: what the product changed on
// this system and who owns it, or the end of all of it.
#include <cstdio>
#include <string>

#include "platform/netd_client.h"

namespace {

// Exit code 2 marks a bad command line. Failures to reach the helper, or a refusal from it, exit
// with 1.
int Usage() {
    std::fprintf(stderr, "usage: orvane-netctl [--socket PATH] status|cleanup\n");
    return 2;
}

// Reads four arrays from the helper's result. A missing member is a null Json::Value, which has
// size 0 and iterates as empty, so it prints as a count of 0 with no lines.
void PrintStatus(const Json::Value& result) {
    const Json::Value& callers = result["callers"];
    std::printf("callers: %u\n", callers.size());
    for (const Json::Value& caller : callers) {
        std::printf("  uid %u pid %d: %llu devices, %llu routes, %llu programs\n",
                    caller["uid"].asUInt(), caller["pid"].asInt(),
                    static_cast<unsigned long long>(caller["devices"].asUInt64()),
                    static_cast<unsigned long long>(caller["routes"].asUInt64()),
                    static_cast<unsigned long long>(caller["programs"].asUInt64()));
    }
    const Json::Value& devices = result["devices"];
    std::printf("devices: %u\n", devices.size());
    for (const Json::Value& device : devices) {
        std::printf("  %s index %u pid %d\n", device["name"].asString().c_str(),
                    device["ifindex"].asUInt(), device["pid"].asInt());
    }
    const Json::Value& programs = result["programs"];
    std::printf("programs: %u\n", programs.size());
    for (const Json::Value& program : programs) {
        // An OpenVPN or driver program by its pid, a dial by its device.
        std::string what =
            program["kind"].asString() + " " + std::to_string(program["handle"].asUInt());
        if (program["program_pid"].isInt()) {
            what += " program pid " + std::to_string(program["program_pid"].asInt());
        }
        if (program["device"].isString() && !program["device"].asString().empty()) {
            what += " on " + program["device"].asString();
        }
        std::printf("  %s for pid %d\n", what.c_str(), program["pid"].asInt());
    }
    const Json::Value& routes = result["routes"];
    // The count printed is routes_total, which can exceed the routes actually listed. The line at
    // the end marks that shortfall with "...".
    std::printf("routes: %llu\n",
                static_cast<unsigned long long>(result["routes_total"].asUInt64()));
    for (const Json::Value& route : routes) {
        std::printf("  %s/%u index %u metric %u pid %d\n", route["network"].asString().c_str(),
                    route["prefix"].asUInt(), route["ifindex"].asUInt(), route["metric"].asUInt(),
                    route["pid"].asInt());
    }
    if (routes.size() < result["routes_total"].asUInt64()) std::printf("  ...\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path = orvane::platform::NetdSocketPath();
    std::string command;
    // "--socket" takes the next argument as its value. Only one command is accepted, so "status
    // cleanup" or a trailing "--socket" with no path falls to Usage.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (command.empty() && (argument == "status" || argument == "cleanup")) {
            command = argument;
        } else {
            return Usage();
        }
    }
    if (command.empty()) return Usage();

    orvane::platform::NetdClient client;
    // Each of the three failures below (no connection, no answer, an answer with ok false) exits
    // with 1. Only the last prints the helper's own error text.
    if (!client.Connect(socket_path)) {
        std::fprintf(stderr, "orvane-netctl: %s\n", client.error().c_str());
        return 1;
    }
    const auto answer = client.Call(command);
    if (!answer) {
        std::fprintf(stderr, "orvane-netctl: %s\n", client.error().c_str());
        return 1;
    }
    if (!(*answer)["ok"].asBool()) {
        std::fprintf(stderr, "orvane-netctl: %s\n", (*answer)["error"].asString().c_str());
        return 1;
    }
    if (command == "status") {
        PrintStatus((*answer)["result"]);
    } else {
        // The cleanup result holds only counts of what the helper ended.
        std::printf("ended %llu devices, %llu routes and %llu programs\n",
                    static_cast<unsigned long long>((*answer)["result"]["devices"].asUInt64()),
                    static_cast<unsigned long long>((*answer)["result"]["routes"].asUInt64()),
                    static_cast<unsigned long long>((*answer)["result"]["programs"].asUInt64()));
    }
    return 0;
}
