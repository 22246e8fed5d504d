/*
 * Turns the command-line words into Options. Flags without values are handled first. Every other
 * word is split into a name and a value, checked, and stored in a local copy. That copy reaches
 * the caller only when every argument has been accepted.
 */
#include "devservice/options.h"

#include "devservice/loopback.h"
#include "devservice/scenario.h"

namespace orvane::devservice {
namespace {

// Accepts one to five ASCII digits, which keeps std::stoi from throwing or overflowing, and then
// checks the range. "65535" and "0" pass, while "65536", "99999" and "-1" fail.
bool ParsePort(const std::string& text, int& out) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = std::stoi(text);
    return out <= 65535;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
    // Because parsing goes into a local Options, out is left untouched whenever false is returned.
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            // --help does not stop parsing, so a later bad option still fails the whole call.
            continue;
        }
        if (arg == "--quiet") {
            options.config.log_requests = false;
            continue;
        }
        // Every other option takes a value, given as "--name value" or
        // "--name=value".
        std::string name = arg, value;
        const std::size_t eq = arg.find('=');
        // The "=" form applies only to words that start with "--". A word such as "-x=1" is taken
        // whole as a name, and the next word becomes its value. "--port=" gives an empty value,
        // which ParsePort rejects.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken as the value even when it looks like an option, so
            // "--fixtures --quiet" sets the folder to "--quiet".
            value = args[++i];
        } else {
            error = "option " + arg + " needs a value";
            return false;
        }
        if (name == "--host") {
            if (!IsLoopbackIpv4(value)) {
                error = "--host must be an address inside 127.0.0.0/8, not " + value;
                return false;
            }
            options.config.host = value;
        } else if (name == "--port") {
            if (!ParsePort(value, options.config.port)) {
                error = "--port needs a number from 0 to 65535";
                return false;
            }
        } else if (name == "--push-port") {
            if (!ParsePort(value, options.config.push_port)) {
                error = "--push-port needs a number from 0 to 65535";
                return false;
            }
        } else if (name == "--deployment") {
            options.deployment = value;
        } else if (name == "--fixtures") {
            options.config.fixtures_folder = value;
        } else if (name == "--downloads") {
            options.config.downloads_folder = value;
        } else if (name == "--scenario") {
            if (!ParseScenarioArgument(value, options.config.scenario, error)) {
                // The scenario parser's message is prefixed so the user can see which option was
                // rejected.
                error = "--scenario: " + error;
                return false;
            }
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    out = std::move(options);
    return true;
}

}  // namespace orvane::devservice
