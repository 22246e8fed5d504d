/*
 * Builds the driver program's command line from DriverFields, checks fields before they go to the
 * helper, and starts or stops the program. StartDriverProgram chooses a path. When
 * ProcessNetdClient returns a helper, the fields go to it as a "driver.start" JSON call, and the
 * handle it answers with is kept in g_helper_handle. Otherwise, and only as root, the program is
 * started here with the password written into a pipe whose read end is handed over as pass_fd.
 * StopDriverProgram sends the kept handle back with "driver.stop", or else ends matching processes
 * and runs the program with "stop".
 */
#include "platform/driver_program.h"

#include <errno.h>
#include <fcntl.h>
#include <json/value.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/netd_client.h"
#include "platform/netd_protocol.h"
#include "platform/process.h"

namespace orvane::platform {
namespace {

// The longest list entry, in bytes, that EncipheredEntry accepts.
constexpr std::size_t kMaxEntry = 256;

// Entries separated by single blanks: {"a", "b"} gives "a b" and an empty list gives "", so an
// empty list still yields one empty argument after its option.
std::string Joined(const std::vector<std::string>& entries) {
    std::string joined;
    for (const std::string& entry : entries) {
        if (!joined.empty()) joined += ' ';
        joined += entry;
    }
    return joined;
}

// Up to 18 digits keeps any accepted value below 10^18, inside a signed 64-bit integer; no sign or
// blanks are allowed, and "007" passes.
bool Decimal(const std::string& text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Enciphered text: the cipher's alphabet only, so nothing the program could
// read as an option or as two entries.
bool EncipheredEntry(const std::string& entry) {
    // '-' is accepted inside an entry but not first, so "ab-c" passes and "-abc" fails; blanks are
    // outside the alphabet, so a joined list splits back into exactly its entries.
    if (entry.empty() || entry.size() > kMaxEntry || entry[0] == '-') return false;
    return std::all_of(entry.begin(), entry.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
    });
}

// An empty list passes.
bool EncipheredList(const std::vector<std::string>& entries) {
    return std::all_of(entries.begin(), entries.end(), EncipheredEntry);
}

Json::Value ListJson(const std::vector<std::string>& entries) {
    Json::Value list(Json::arrayValue);
    for (const std::string& entry : entries) list.append(entry);
    return list;
}

// The handle of the driver program the helper started for this process.
std::mutex g_helper_mutex;
// 0 means no handle is recorded; StartThroughHelper sets it and StopDriverProgram reads and clears
// it, both under g_helper_mutex.
uint32_t g_helper_handle = 0;

std::optional<pid_t> StartInProcess(const std::string& program, const DriverFields& fields,
                                    const std::string& folder, bool quiet, int* error) {
    // password[0] is the read end handed to the program; password[1] is the write end filled here.
    int password[2];
    if (pipe2(password, O_CLOEXEC) != 0) {
        *error = errno;
        return std::nullopt;
    }
    // Far below a pipe's capacity: the write never waits for the reader.
    const ssize_t wrote = write(password[1], fields.password.data(), fields.password.size());
    // The write end is closed before the start, so the program reads end-of-file right after the
    // password.
    close(password[1]);
    // A short write counts as a failure and is reported as EIO.
    if (wrote != static_cast<ssize_t>(fields.password.size())) {
        *error = wrote < 0 ? errno : EIO;
        close(password[0]);
        return std::nullopt;
    }
    std::vector<std::string> argv = {program};
    const std::vector<std::string> arguments = DriverArguments(fields);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    StartOptions options;
    options.working_directory = folder;
    options.quiet = quiet;
    // DriverArguments names kDriverPasswordFd on the command line; the read end itself is passed
    // through options.pass_fd.
    options.pass_fd = password[0];
    const auto pid = StartProgram(argv, options);
    *error = pid ? 0 : errno;
    // This process's copy of the read end is closed whether or not the start succeeded.
    close(password[0]);
    return pid;
}

std::optional<pid_t> StartThroughHelper(NetdClient& helper, const DriverFields& fields,
                                        int* error) {
    Json::Value args(Json::objectValue);
    args["node"] = fields.node;
    // A negative port is sent as 0.
    args["port"] = fields.port < 0 ? 0u : static_cast<Json::UInt>(fields.port);
    args["name"] = fields.name;
    args["password"] = fields.password;
    args["udpcap"] = fields.udp_cap;
    args["tcpcap"] = fields.tcp_cap;
    args["usercap"] = fields.user_cap;
    args["timecap"] = fields.time_cap;
    if (fields.single) {
        args["single"] = ListJson(fields.single_list);
    } else {
        for (std::size_t i = 0; i < kDriverRegionOptions.size(); ++i) {
            // Adding 1 skips the leading '-', so "-CH" becomes the key "CH".
            args[kDriverRegionOptions[i] + 1] = ListJson(fields.regions[i]);
        }
    }
    args["app"] = ListJson(fields.apps);
    const auto answer = helper.Call("driver.start", args);
    // After the call, the password in the request is overwritten with zero bytes of the same
    // length; fields.password itself is left untouched.
    args["password"] = std::string(fields.password.size(), '\0');
    if (!answer) {
        *error = helper.error_code() != 0 ? helper.error_code() : EIO;
        return std::nullopt;
    }
    const Json::Value& code = (*answer)["code"];
    const Json::Value& result = (*answer)["result"];
    // Only code 0 with an unsigned handle and an integer pid counts as a start; a nonzero code
    // becomes *error, and any other malformed answer becomes EIO.
    if (!code.isInt() || code.asInt() != 0 || !result["handle"].isUInt() ||
        !result["pid"].isInt()) {
        *error = code.isInt() && code.asInt() != 0 ? code.asInt() : EIO;
        return std::nullopt;
    }
    // A later successful start replaces the earlier handle.
    std::lock_guard lock(g_helper_mutex);
    g_helper_handle = result["handle"].asUInt();
    *error = 0;
    return static_cast<pid_t>(result["pid"].asInt());
}

}  // namespace

std::vector<std::string> DriverArguments(const DriverFields& fields) {
    std::vector<std::string> args = {
        "-c",         "ss://@[" + fields.node + "]:" + std::to_string(fields.port),
        "-notice",    std::to_string(kDriverNoticePort),
        "-name",      fields.name,
        "-passwd-fd", std::to_string(kDriverPasswordFd),
        "-udpcap",    fields.udp_cap,
        "-tcpcap",    fields.tcp_cap,
        "-usercap",   fields.user_cap,
        "-timecap",   fields.time_cap};
    if (fields.single) {
        args.push_back("-single");
        args.push_back(Joined(fields.single_list));
    } else {
        for (std::size_t i = 0; i < kDriverRegionOptions.size(); ++i) {
            args.push_back(kDriverRegionOptions[i]);
            args.push_back(Joined(fields.regions[i]));
        }
    }
    args.push_back("-app");
    args.push_back(Joined(fields.apps));
    args.push_back("-verbose");
    return args;
}

// Each argument is preceded by a blank, so the line starts with one; the value after "-single",
// "-app" or a region option is quoted, e.g. -app "a b". The password is absent because only its
// descriptor number is an argument.
std::string DriverDisplayLine(const DriverFields& fields) {
    const std::vector<std::string> args = DriverArguments(fields);
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool is_list =
            i > 0 && (args[i - 1] == "-single" || args[i - 1] == "-app" ||
                      std::find(kDriverRegionOptions.begin(), kDriverRegionOptions.end(),
                                args[i - 1]) != kDriverRegionOptions.end());
        line += " " + (is_list ? "\"" + arg + "\"" : arg);
    }
    return line;
}

// The checks run in order and the first failure is returned as a string literal; nullptr means
// every check passed. single_list is checked even when single is false.
const char* DriverFieldRefusal(const DriverFields& fields) {
    if (!ParseNetdAddress(fields.node)) return "node is not an IPv4 address";
    if (fields.port < 1 || fields.port > 65535) return "port out of range";
    if (!NetdAccountText(fields.name)) return "name empty, too long or with a control character";
    if (!NetdAccountText(fields.password)) {
        return "password empty, too long or with a control character";
    }
    for (const std::string* cap :
         {&fields.udp_cap, &fields.tcp_cap, &fields.user_cap, &fields.time_cap}) {
        if (!Decimal(*cap)) return "a limit is not a decimal integer";
    }
    if (!EncipheredList(fields.single_list) || !EncipheredList(fields.apps)) {
        return "a list entry is not enciphered text";
    }
    for (const auto& region : fields.regions) {
        if (!EncipheredList(region)) return "a list entry is not enciphered text";
    }
    if (fields.single && std::any_of(fields.regions.begin(), fields.regions.end(),
                                     [](const auto& region) { return !region.empty(); })) {
        return "a single list and regions at once";
    }
    return nullptr;
}

std::optional<pid_t> StartDriverProgram(const std::string& program, const DriverFields& fields,
                                        const std::string& folder, bool quiet, int* error) {
    // error is optional; pointing it at a local lets every path write through it.
    int ignored = 0;
    if (!error) error = &ignored;
    int unavailable = 0;
    // A helper takes precedence even when this process is root.
    if (NetdClient* helper = ProcessNetdClient(&unavailable)) {
        return StartThroughHelper(*helper, fields, error);
    }
    // A reason reported by ProcessNetdClient ends the start here instead of falling back to a
    // start in this process.
    if (unavailable != 0) {
        *error = unavailable;
        return std::nullopt;
    }
    if (geteuid() != 0) {
        // Without the helper nobody would start it with the rights it needs.
        *error = EPERM;
        return std::nullopt;
    }
    return StartInProcess(program, fields, folder, quiet, error);
}

bool StopDriverProgram(const std::string& program, const std::string& folder,
                       const std::string& process_name) {
    // On the helper path, program, folder and process_name are unused.
    if (NetdClient* helper = ProcessNetdClient()) {
        Json::Value args(Json::objectValue);
        {
            // The handle is taken and cleared before the call, so a failed stop still forgets it;
            // with no handle recorded, the request carries no "handle" member.
            std::lock_guard lock(g_helper_mutex);
            if (g_helper_handle != 0) args["handle"] = g_helper_handle;
            g_helper_handle = 0;
        }
        const auto answer = helper->Call("driver.stop", args);
        // True only for an answer whose "ok" is true.
        return answer && (*answer)["ok"].asBool();
    }
    // Without a helper, matching processes are ended first; the result then only says whether the
    // program could be started with "stop", not whether it finished.
    EndProductProcesses(process_name, folder, false);
    StartOptions options;
    options.working_directory = folder;
    return StartProgram({program, "stop"}, options).has_value();
}

}  // namespace orvane::platform
