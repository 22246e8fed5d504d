#include "platform/session_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/files.h"
#include "platform/process.h"

namespace orvane::platform {

namespace {

// Debian's PATH for ordinary logins.
constexpr const char* kUserPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::optional<uid_t> ParseUid(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // (uid_t)-1 means "no user" to the kernel.
    if (value >= 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uid_t>(value);
}

// What a program of the user needs to reach the desktop. The screen we are
// shown on is the user's (pkexec and sudo pass DISPLAY, WAYLAND_DISPLAY and
// XAUTHORITY on); the session bus and runtime folder are derived from the
// uid unless we are that user already.
void BuildEnvironment(SessionUser& user, const std::string& shell, const std::string& display) {
    auto& env = user.environment;
    env.clear();
    env.push_back("HOME=" + user.home);
    env.push_back("USER=" + user.name);
    env.push_back("LOGNAME=" + user.name);
    env.push_back(std::string("PATH=") + kUserPath);
    env.push_back("SHELL=" + (shell.empty() ? std::string("/bin/sh") : shell));

    const bool ourselves = user.uid == geteuid();
    auto add = [&](const char* name, std::string value) {
        if (!value.empty()) env.push_back(std::string(name) + "=" + value);
    };
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    const bool has_runtime = IsDirectory(runtime);

    std::string display_value = EnvOrEmpty("DISPLAY");
    add("DISPLAY", display_value.empty() ? display : display_value);
    add("WAYLAND_DISPLAY", EnvOrEmpty("WAYLAND_DISPLAY"));
    std::string xauthority = EnvOrEmpty("XAUTHORITY");
    if (xauthority.empty() && !user.home.empty() && FileExists(user.home + "/.Xauthority")) {
        xauthority = user.home + "/.Xauthority";
    }
    add("XAUTHORITY", xauthority);

    std::string bus = ourselves ? EnvOrEmpty("DBUS_SESSION_BUS_ADDRESS") : "";
    if (bus.empty() && has_runtime && FileExists(runtime + "/bus"))
        bus = "unix:path=" + runtime + "/bus";
    add("DBUS_SESSION_BUS_ADDRESS", bus);
    std::string runtime_value = ourselves ? EnvOrEmpty("XDG_RUNTIME_DIR") : "";
    if (runtime_value.empty() && has_runtime) runtime_value = runtime;
    add("XDG_RUNTIME_DIR", runtime_value);
}

std::optional<SessionUser> LookupWithDisplay(uid_t uid, const std::string& display) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) return std::nullopt;
        break;
    }
    SessionUser user;
    user.uid = record.pw_uid;
    user.gid = record.pw_gid;
    user.name = record.pw_name != nullptr ? record.pw_name : "";
    user.home = record.pw_dir != nullptr ? record.pw_dir : "";
    BuildEnvironment(user, record.pw_shell != nullptr ? record.pw_shell : "", display);
    return user;
}

// Session ids are short words ("2", "c1"); anything else, above all a word
// that starts with '-', must not reach loginctl's command line.
bool IsSessionId(const std::string& id) {
    if (id.empty() || id.size() > 64 || id[0] == '-' || id[0] == '_') return false;
    for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The owner of the active local session, as logind sees it. Root's own
// session does not count: we are looking for the person behind root.
std::optional<SessionUser> FromLoginSessions() {
    StartOptions quiet;
    quiet.quiet = true;
    std::string listing;
    auto rc = RunProgram({"loginctl", "list-sessions", "--no-legend"}, &listing, 3000, quiet);
    if (!rc || *rc != 0) return std::nullopt;
    std::vector<std::string> query = {"loginctl", "show-session"};
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id;
        if (fields >> id && IsSessionId(id)) query.push_back(id);
    }
    if (query.size() == 2) return std::nullopt;
    for (const char* property : {"Id", "Uid", "Active", "Remote", "Class", "Type", "Display"}) {
        query.push_back("-p");
        query.push_back(property);
    }
    std::string details;
    rc = RunProgram(query, &details, 3000, quiet);
    if (!rc || *rc != 0) return std::nullopt;

    // One block of NAME=value lines per session, blank lines between.
    std::vector<std::map<std::string, std::string>> sessions(1);
    std::istringstream detail_lines(details);
    for (std::string line; std::getline(detail_lines, line);) {
        if (line.empty()) {
            if (!sessions.back().empty()) sessions.emplace_back();
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos) sessions.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Graphical sessions first, then the others, each in logind's order.
    for (const bool want_graphical : {true, false}) {
        for (const auto& s : sessions) {
            auto get = [&](const char* key) {
                auto it = s.find(key);
                return it == s.end() ? std::string() : it->second;
            };
            const auto uid = ParseUid(get("Uid"));
            if (!uid || *uid == 0 || get("Active") != "yes" || get("Remote") == "yes") continue;
            if (!get("Class").empty() && get("Class") != "user") continue;
            const bool graphical = get("Type") == "x11" || get("Type") == "wayland";
            if (graphical != want_graphical) continue;
            if (auto user = LookupWithDisplay(*uid, get("Display"))) return user;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<SessionUser> FindSessionUser() {
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        if (const auto uid = ParseUid(EnvOrEmpty(variable))) {
            if (auto user = LookupUser(*uid)) return user;
        }
    }
    if (auto user = FromLoginSessions()) return user;
    if (geteuid() != 0) return LookupUser(geteuid());
    return std::nullopt;
}

std::optional<SessionUser> LookupUser(uid_t uid) { return LookupWithDisplay(uid, {}); }

}  // namespace orvane::platform
