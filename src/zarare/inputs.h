// What the command line's enciphered lists stand for: the candidate nodes
// and the game's process names, deciphered with the deployment's driver
// key. An entry that does not decipher to a candidate or a name is left out
// with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zarare/command_line.h"

namespace orvane::zarare {

struct Candidate {
    std::string address;       // dotted IPv4
    uint32_t address_be = 0;   // network byte order
    uint16_t port = 0;
    std::string origin;        // "-c", "-CH", ..., "-single"
};

struct DriverInputs {
    // -c's node first (when it is one), then the lists in their order; no
    // node twice.
    std::vector<Candidate> candidates;
    std::vector<std::string> process_names;
    // One line per entry left out.
    std::vector<std::string> problems;
};

DriverInputs DecipherInputs(const CommandLine& line, const std::string& driver_key);

// "a.b.c.d:port" with a port from 1 to 65535.
bool ParseCandidate(std::string_view text, Candidate& out);
// Whether the text can be a process's file name: 1 to 255 bytes of UTF-8
// without control characters, "/" or "\".
bool ValidProcessName(std::string_view name);

}  // namespace orvane::zarare
