/*
 * Runs a root helper that lets members of one group create tun devices, add IPv4 routes through
 * them and start a tunnel program, and undoes all of it when that caller's connection closes.
 * Start takes an exclusive lock on the socket's folder and ends what a dead run left according to
 * the state file, then listens on a SOCK_SEQPACKET socket. Run polls signals, new connections,
 * dial wakeups, caller requests and program output in one thread. Each Connection owns its
 * devices, routes, programs and dials. Changes to devices or programs are written to the state
 * file through SaveState, so the next Start can undo them.
 */
#include "netd/netd_server.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <json/reader.h>
#include <json/writer.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/net_adapters.h"
#include "platform/netd_route_wire.h"
#include "platform/openvpn_command.h"
#include "core/json.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/tun_device.h"

namespace orvane::netd {

// Every log line goes to standard error with the daemon's name in front.
void Say(const std::string& line) { std::fprintf(stderr, "orvane-netd: %s\n", line.c_str()); }

// Returns false when encoding yields nothing or the datagram was not sent whole; the message is
// then dropped, never retried.
bool SendMessageTo(int fd, const Json::Value& message) {
    const std::string bytes = platform::EncodeNetdMessage(message);
    if (bytes.empty()) return false;
    // A caller that does not read its answers is not waited for.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(bytes.size());
}

namespace {

using platform::NetdAnswer;
using platform::NetdOp;
using platform::NetdRoute;

// Callers served at once; Accept refuses the next one with EMFILE.
constexpr std::size_t kMaxConnections = 64;
// Cap on the adapters listed in one answer.
constexpr std::size_t kMaxAdapters = 256;
// Status lists at most this many routes and reports the full count separately in routes_total.
constexpr std::size_t kMaxStatusRoutes = 256;
// Longest alias, in bytes, that PrintableAlias lets through.
constexpr std::size_t kMaxAlias = 128;
constexpr int kSystemdFirstFd = 3;
// One tunnel program per caller: they all would use the one device.
constexpr std::size_t kMaxPrograms = 1;
// Output relayed in pieces that stay well within a message's string limit
// once escaped.
constexpr std::size_t kEventText = 200;
// Milliseconds given to TerminateProcess, together with a check that the pid is still the recorded
// program.
constexpr int kProgramGraceMs = 1000;
// Searched for the tunnel program instead of the caller's or our PATH.
constexpr const char* kProgramFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

uint32_t HostOrder(uint32_t address_be) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address_be);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// A prefix of 0 or less gives 0 directly, since shifting by 32 is undefined; 24 gives 0xFFFFFF00
// and 32 gives 0xFFFFFFFF.
uint32_t MaskOf(int prefix_length) {
    return prefix_length <= 0 ? 0 : 0xFFFFFFFFu << (32 - prefix_length);
}

// The identity of a route for bookkeeping leaves out the gateway, so two routes that differ only
// in gateway count as one.
bool SameRoute(const NetdRoute& a, const NetdRoute& b) {
    return a.network_be == b.network_be && a.prefix_length == b.prefix_length &&
           a.if_index == b.if_index && a.metric == b.metric;
}

// Copies the wire route into the form the routing socket takes, gateway included.
platform::Ipv4Route KernelRoute(const NetdRoute& route) {
    platform::Ipv4Route out;
    out.destination_be = route.network_be;
    out.prefix_length = route.prefix_length;
    out.if_index = route.if_index;
    out.metric = route.metric;
    out.gateway_be = route.gateway_be;
    return out;
}

bool SendMessage(int fd, const Json::Value& message) { return SendMessageTo(fd, message); }

// An explicitly given gid wins; otherwise the group name is looked up, and an unknown name yields
// nothing, which makes Start fail.
std::optional<gid_t> GroupId(const Options& options) {
    if (options.gid) return options.gid;
    const group* found = getgrnam(options.group_name.c_str());
    if (!found) return std::nullopt;
    return found->gr_gid;
}

// Everything before the last slash: "/run/x/sock" gives "/run/x", "/sock" gives "/", and a name
// without a slash gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Rejects an empty or over-long alias and any control byte or DEL; bytes from 0x80 up pass.
bool PrintableAlias(const std::string& alias) {
    if (alias.empty() || alias.size() > kMaxAlias) return false;
    return std::all_of(alias.begin(), alias.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// Says why and hangs up. Closing with an unread request queued would reset
// the caller's end before it read the reason, so the caller's sending side
// is shut first and what it had sent already is read away.
void Refuse(int fd, int code, const char* reason) {
    // The answer carries id 0, because no request of this caller has been read.
    SendMessage(fd, NetdAnswer(0, code, reason));
    shutdown(fd, SHUT_RDWR);
    char discard[512];
    // Drains until recv returns 0 or fails; MSG_DONTWAIT keeps an empty queue from blocking the
    // loop.
    while (recv(fd, discard, sizeof(discard), MSG_DONTWAIT) > 0) {
    }
    close(fd);
}

// Folder of our own executable, used when no program folder was given; it falls back to "/" when
// the link cannot be read.
std::string ProgramFolderOfSelf() {
    char path[4096];
    // readlink does not terminate the string, so the std::string is built from the length it
    // returns.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "/";
    return FolderOf(std::string(path, static_cast<std::size_t>(length)));
}

// Returns the first listed folder holding an executable tunnel program; it returns empty when none
// does, which StartOpenVpn answers with ENOENT.
std::string OpenVpnFile() {
    for (const char* folder : kProgramFolders) {
        const std::string path = std::string(folder) + "/" + platform::kOpenVpnProgram;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Output as the caller gets it: printable ASCII, tabs and line ends.
std::string Printable(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Any other control byte and every byte from DEL up becomes '?', so "a", ESC, "b" reaches
        // the caller as "a?b".
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte >= 0x7F) c = '?';
    }
    return text;
}

// The envelope of every program event; its handle tells the caller which start it belongs to.
Json::Value ProgramEvent(uint32_t handle, const char* kind) {
    Json::Value event(Json::objectValue);
    event["event"] = "openvpn";
    event["handle"] = handle;
    event["kind"] = kind;
    return event;
}

// Only a credentials file of ours, in our folder.
void RemoveCredentials(const std::string& folder, const std::string& path) {
    // Refuses any path that does not begin with "<folder>/<prefix>" and any with a slash after the
    // prefix, so a recorded path cannot unlink a file in another folder.
    const std::string prefix = folder + "/" + platform::kOpenVpnCredentialsPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0 ||
        path.find('/', prefix.size()) != std::string::npos) {
        return;
    }
    unlink(path.c_str());
}

// Guards against pid reuse: true only while the pid runs with the recorded start time and, when a
// file was recorded, the same program file. A zero start time always gives false, so such a
// process is never signalled.
bool StillTheProgram(pid_t pid, uint64_t start_time, const std::string& file) {
    if (pid <= 0 || start_time == 0) return false;
    const auto now = platform::DescribeProcess(pid);
    return now && now->start_time == start_time && (file.empty() || now->program == file);
}

}  // namespace

// Accepts the default name, or "orv" followed by one to twelve lowercase letters or digits, 15
// characters at most: "orv0" passes, while "orvA" and "orv" do not.
bool AllowedTunName(const std::string& name) {
    if (name == platform::kNetdDefaultTun) return true;
    if (name.size() < 4 || name.size() > 15 || name.compare(0, 3, "orv") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Returns 0 to allow a route, EINVAL when host bits are set below the prefix, and EPERM for a
// prefix outside 1..32 or a network inside a refused range.
int RouteRefusal(const NetdRoute& route) {
    // A default route would take all of the machine's traffic.
    if (route.prefix_length < 1 || route.prefix_length > 32) return EPERM;
    const uint32_t network = HostOrder(route.network_be);
    if ((network & ~MaskOf(route.prefix_length)) != 0) return EINVAL;
    // "This network", loopback, multicast, and reserved with the limited
    // broadcast address: nothing a game server lives in.
    struct Range {
        uint32_t network;
        int prefix;
    };
    static constexpr Range kRefused[] = {
        {0x00000000u, 8}, {0x7F000000u, 8}, {0xE0000000u, 4}, {0xF0000000u, 4}};
    for (const Range& range : kRefused) {
        // A network counts as inside a range when its top bits match the range's, so a longer
        // prefix within a refused range is refused too.
        if ((network & MaskOf(range.prefix)) == range.network) return EPERM;
    }
    return 0;
}

Server::Server(Options options) : options_(std::move(options)) {}

// Only descriptors are closed here; devices, routes and programs are undone by Close, which Run
// calls for every connection on its way out.
Server::~Server() {
    for (auto& [fd, connection] : connections_) close(fd);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (signal_fd_ >= 0) close(signal_fd_);
    if (lock_fd_ >= 0) close(lock_fd_);
    if (dial_events_->wake_fd >= 0) close(dial_events_->wake_fd);
}

// Order matters: the group must resolve before the folder is made and given to it, and the lock
// must be held before left-overs are ended. Signals are blocked before the signalfd is made, so
// SIGTERM and SIGINT queue on it instead of killing the daemon.
bool Server::Start(std::string* error) {
    const auto gid = GroupId(options_);
    if (!gid) {
        *error = "group " + options_.group_name + " does not exist";
        return false;
    }
    gid_ = *gid;
    folder_ = FolderOf(options_.socket_path);
    if (options_.program_folder.empty()) options_.program_folder = ProgramFolderOfSelf();
    state_path_ = folder_ + "/netd.state";
    // An existing folder is accepted as it is; Listen sets its owner and mode.
    if (mkdir(folder_.c_str(), 0750) != 0 && errno != EEXIST) {
        *error = "cannot make " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    lock_fd_ = open((folder_ + "/netd.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A non-blocking exclusive lock makes a second daemon on the same folder fail at once instead
    // of waiting; the lock lasts while lock_fd_ stays open.
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        *error = "another orvane-netd serves " + folder_;
        return false;
    }
    if (!routes_.valid()) {
        *error = std::string("no routing socket: ") + std::strerror(routes_.open_error());
        return false;
    }
    // Runs before the wake descriptor and the socket exist, so no caller can act while the
    // previous run's devices and programs are being ended.
    EndLeftovers();
    dial_events_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (dial_events_->wake_fd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    // A write to a caller that has gone would raise SIGPIPE and end the daemon; the signal is
    // ignored in addition to MSG_NOSIGNAL on sends.
    signal(SIGPIPE, SIG_IGN);
    signal_fd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) {
        *error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    return Listen(error);
}

// Uses an inherited socket when the environment names this process; otherwise it binds its own at
// the socket path.
bool Server::Listen(std::string* error) {
    // systemd hands the listening socket over as descriptor 3.
    const char* pid_text = std::getenv("LISTEN_PID");
    const char* fds_text = std::getenv("LISTEN_FDS");
    // Only when LISTEN_PID names this process; the variables are removed so programs started later
    // do not take them as their own.
    if (pid_text && fds_text && std::strtol(pid_text, nullptr, 10) == getpid() &&
        std::strtol(fds_text, nullptr, 10) >= 1) {
        unsetenv("LISTEN_PID");
        unsetenv("LISTEN_FDS");
        unsetenv("LISTEN_FDNAMES");
        int type = 0;
        int listening = 0;
        socklen_t length = sizeof(type);
        const bool fits = getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
                          type == SOCK_SEQPACKET;
        length = sizeof(listening);
        if (!fits ||
            getsockopt(kSystemdFirstFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
            !listening) {
            *error = "the inherited descriptor 3 is no listening SOCK_SEQPACKET socket";
            return false;
        }
        // Close-on-exec keeps started programs from inheriting the listening socket.
        fcntl(kSystemdFirstFd, F_SETFD, FD_CLOEXEC);
        listen_fd_ = kSystemdFirstFd;
        return true;
    }

    // The folder is for root and the group only; so is the socket in it.
    if (chown(folder_.c_str(), 0, gid_) != 0 || chmod(folder_.c_str(), 0750) != 0) {
        *error = "cannot give " + folder_ + " to the group: " + std::strerror(errno);
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero, which the zeroed address supplies.
    if (options_.socket_path.size() >= sizeof(address.sun_path)) {
        *error = "socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, options_.socket_path.c_str(), options_.socket_path.size());
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // We hold the lock, so a socket file there is a dead run's.
    unlink(options_.socket_path.c_str());
    // The mask keeps the socket file from being wider than 0660 between bind and chmod.
    const mode_t old_mask = umask(0117);
    const bool bound =
        bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    umask(old_mask);
    if (!bound || chown(options_.socket_path.c_str(), 0, gid_) != 0 ||
        chmod(options_.socket_path.c_str(), 0660) != 0 || listen(listen_fd_, 16) != 0) {
        *error = options_.socket_path + ": " + std::strerror(errno);
        return false;
    }
    // On shutdown, only a socket this run bound is unlinked; an inherited one is left.
    bound_here_ = true;
    return true;
}

// Poll slots: 0 for signals, 1 for the listening socket, 2 for dial wakeups, then one per
// connection, then one per program output. The list is rebuilt on every pass because Accept, Close
// and ReadProgram change connections_.
int Server::Run() {
    Say("serving " + options_.socket_path);
    for (;;) {
        std::vector<pollfd> polled;
        polled.push_back({signal_fd_, POLLIN, 0});
        polled.push_back({listen_fd_, POLLIN, 0});
        polled.push_back({dial_events_->wake_fd, POLLIN, 0});
        for (const auto& [fd, connection] : connections_) polled.push_back({fd, POLLIN, 0});
        // The programs' output, each known by its caller and handle.
        std::vector<std::pair<int, uint32_t>> program_of;
        const std::size_t first_program = polled.size();
        for (const auto& [fd, connection] : connections_) {
            for (const Program& program : connection.programs) {
                polled.push_back({program.output_fd, POLLIN, 0});
                // Looked up again by fd and handle after poll, so a connection closed or a program
                // erased earlier in the same pass is skipped rather than touched through a stale
                // entry.
                program_of.emplace_back(fd, program.handle);
            }
        }
        // With no timeout, the loop waits until a descriptor is ready. EINTR restarts the wait;
        // any other poll failure stops the daemon through the same undo path as a signal.
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            Say(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (polled[0].revents != 0) {
            signalfd_siginfo info{};
            // Any signal record read, SIGTERM or SIGINT, ends the loop.
            if (read(signal_fd_, &info, sizeof(info)) > 0) break;
        }
        if (polled[1].revents & POLLIN) Accept();
        if (polled[2].revents & POLLIN) DeliverDialEvents();
        // A hangup or error without POLLIN also lands here and closes the connection.
        for (std::size_t i = 3; i < first_program; ++i) {
            if (polled[i].revents == 0) continue;
            auto found = connections_.find(polled[i].fd);
            if (found == connections_.end()) continue;
            // Data first: a request sent just before the close is answered
            // into the void, but what it made is still undone.
            const bool keep = (polled[i].revents & POLLIN) ? Serve(found->second) : false;
            if (!keep) Close(polled[i].fd);
        }
        for (std::size_t i = first_program; i < polled.size(); ++i) {
            if (polled[i].revents == 0) continue;
            const auto [caller, handle] = program_of[i - first_program];
            auto found = connections_.find(caller);
            if (found == connections_.end()) continue;
            auto& programs = found->second.programs;
            auto program = std::find_if(programs.begin(), programs.end(),
                                        [&](const Program& p) { return p.handle == handle; });
            // ReadProgram may erase the program; nothing here uses it afterwards.
            if (program != programs.end()) ReadProgram(found->second, *program);
        }
    }
    Say("stopping; undoing what the callers made");
    // The fds are copied first, because Close erases from connections_.
    std::vector<int> open_fds;
    for (const auto& [fd, connection] : connections_) open_fds.push_back(fd);
    for (int fd : open_fds) Close(fd);
    if (bound_here_) unlink(options_.socket_path.c_str());
    return 0;
}

void Server::Accept() {
    // Non-blocking, so the reads in Serve and Refuse never stall the loop; a failed accept is
    // ignored and poll reports the socket again.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Connection connection;
    connection.fd = fd;
    // Serials count every accepted socket, refused ones included.
    connection.serial = next_serial_++;
    // Credentials are checked before the connection limit, so refused callers are logged with
    // their uid and pid.
    if (!Admitted(fd, connection)) {
        Say("refused uid " + std::to_string(connection.uid) + " pid " +
            std::to_string(connection.pid));
        Refuse(fd, EACCES, platform::kNetdRefusal);
        return;
    }
    if (connections_.size() >= kMaxConnections) {
        Refuse(fd, EMFILE, "too many callers");
        return;
    }
    connections_.emplace(fd, std::move(connection));
}

// Fills in the peer's uid, gid and pid even when it refuses, so Accept can log them. Root and
// callers whose primary gid is the group are admitted at once.
bool Server::Admitted(int fd, Connection& connection) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    connection.uid = credentials.uid;
    connection.gid = credentials.gid;
    connection.pid = credentials.pid;
    if (credentials.uid == 0 || credentials.gid == gid_) return true;
    // The groups the kernel recorded for the peer when it connected: a
    // member whose session predates being added does not have it yet.
    std::vector<gid_t> groups(64);
    // The first try has room for 64 groups; on ERANGE the kernel has put the size it needs in
    // length, so the second try fits.
    for (int attempt = 0; attempt < 2; ++attempt) {
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), gid_) != groups.end();
        }
        if (errno != ERANGE) return false;
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return false;
}

// Returns whether the connection stays open: true after an answer was sent or when nothing was
// ready, false when the peer has closed or an answer could not be sent.
bool Server::Serve(Connection& connection) {
    // Made once per serving thread rather than per message.
    thread_local std::string buffer(platform::kNetdMaxMessage, '\0');
    ssize_t got;
    do {
        // MSG_TRUNC makes recv report the datagram's full length even when it exceeds the buffer,
        // which is how an oversized request is found.
        got = recv(connection.fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // Nothing ready is not an error; any other failure closes the connection.
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    // A request may carry a password: it does not stay behind in the buffer.
    struct Wipe {
        std::string& bytes;
        std::size_t used;
        ~Wipe() { std::fill_n(bytes.begin(), used, '\0'); }
    } wipe{buffer, std::min(static_cast<std::size_t>(got), buffer.size())};
    if (static_cast<std::size_t>(got) > buffer.size()) {
        // The truncated request is dropped and answered with id 0, since its id was never read,
        // and the connection is kept.
        return SendMessage(connection.fd, NetdAnswer(0, EMSGSIZE, "message too large"));
    }
    const std::string_view bytes(buffer.data(), static_cast<size_t>(got));
    // A batch of routes as the client writes it is read without a JSON tree.
    if (auto routes = platform::ReadNetdRouteRequest(bytes)) {
        return SendMessage(connection.fd, Handle(connection, *routes));
    }
    const auto parsed = platform::ParseNetdRequest(bytes);
    if (const auto* failure = std::get_if<platform::NetdParseError>(&parsed)) {
        // A parse error keeps the connection open and is answered with whatever id the parser
        // recovered.
        return SendMessage(connection.fd, NetdAnswer(failure->id, failure->code, failure->message));
    }
    const auto& request = std::get<platform::NetdRequest>(parsed);
    return SendMessage(connection.fd, Handle(connection, request));
}

// Every answer starts as success for the request's id; a failing case returns a fresh answer with
// its code instead.
Json::Value Server::Handle(Connection& connection, const platform::NetdRequest& request) {
    Json::Value answer = NetdAnswer(request.id, 0);
    switch (request.op) {
        case NetdOp::kHello: {
            Json::Value& result = answer["result"];
            result["version"] = platform::kNetdProtocolVersion;
            result["uid"] = connection.uid;
            result["gid"] = connection.gid;
            result["pid"] = connection.pid;
            return answer;
        }
        case NetdOp::kStatus:
            answer["result"] = Status();
            return answer;
        // Counts are taken before EndAll clears them and cover every connected caller, not only
        // this one; dials count as programs.
        case NetdOp::kCleanup: {
            std::size_t devices = 0;
            std::size_t routes = 0;
            std::size_t programs = 0;
            for (auto& [fd, other] : connections_) {
                devices += other.devices.size();
                routes += other.routes.size();
                programs += other.programs.size() + other.dials.size();
                EndAll(other);
            }
            SaveState();
            Say("cleanup by uid " + std::to_string(connection.uid));
            answer["result"]["devices"] = static_cast<Json::UInt64>(devices);
            answer["result"]["routes"] = static_cast<Json::UInt64>(routes);
            answer["result"]["programs"] = static_cast<Json::UInt64>(programs);
            return answer;
        }
        case NetdOp::kAdaptersRead: {
            std::vector<platform::NetAdapter> adapters;
            int error = 0;
            if (!platform::ListNetAdapters(adapters, &error)) {
                return NetdAnswer(request.id, EIO, "cannot read the interfaces");
            }
            Json::Value& list = answer["result"]["adapters"] = Json::Value(Json::arrayValue);
            for (const auto& adapter : adapters) {
                // Adapters beyond the cap are left out without notice.
                if (list.size() >= kMaxAdapters) break;
                Json::Value item(Json::objectValue);
                item["name"] = adapter.name;
                item["description"] = adapter.description;
                item["ip"] = adapter.ip;
                item["mask"] = adapter.mask;
                item["gateway"] = adapter.gateway;
                item["ifindex"] = adapter.if_index;
                list.append(item);
            }
            return answer;
        }
        case NetdOp::kTunCreate:
            return CreateTun(connection, request);
        case NetdOp::kTunRemove:
            return RemoveTun(connection, request);
        case NetdOp::kTunAlias: {
            // Only a device this caller made may get an alias; the name alone is compared.
            const auto owned =
                std::find_if(connection.devices.begin(), connection.devices.end(),
                             [&](const Device& device) { return device.name == request.name; });
            if (owned == connection.devices.end()) {
                return NetdAnswer(request.id, EPERM, "not a device of this caller");
            }
            if (!PrintableAlias(request.alias)) {
                return NetdAnswer(request.id, EINVAL, "alias empty, too long or not printable");
            }
            int error = 0;
            if (!platform::SetInterfaceAlias(request.name, request.alias, &error)) {
                return NetdAnswer(request.id, error, std::strerror(error));
            }
            return answer;
        }
        case NetdOp::kRouteAdd:
            return Routes(connection, request, true);
        case NetdOp::kRouteDelete:
            return Routes(connection, request, false);
        case NetdOp::kOpenVpnStart:
            return StartOpenVpn(connection, request);
        case NetdOp::kOpenVpnStop:
            return StopOpenVpn(connection, request);
        case NetdOp::kDriverStart:
            return StartDriver(connection, request);
        case NetdOp::kDriverStop:
            return StopDriver(connection, request);
        case NetdOp::kIkeTrust:
            return TrustAuthority(connection, request);
        case NetdOp::kDialStart:
            return StartDial(connection, request);
        case NetdOp::kDialStop:
            return StopDial(connection, request);
    }
    return NetdAnswer(request.id, EOPNOTSUPP, "unknown operation");
}

// Checks in order: the request fields, the caller's own device still carrying its recorded index,
// the one-program limit, the program file, then the pipe and credentials file. Each failure undoes
// what the earlier steps made.
Json::Value Server::StartOpenVpn(Connection& connection, const platform::NetdRequest& request) {
    if (const char* why = platform::OpenVpnFieldRefusal(
            request.node, request.port, request.protocol, request.user, request.password)) {
        return NetdAnswer(request.id, EINVAL, why);
    }
    // Only on the product's device, made by this very caller.
    const bool own_device =
        std::any_of(connection.devices.begin(), connection.devices.end(), [](const Device& d) {
            // A device removed and made again under the same name gets another index, so it no
            // longer counts as the caller's.
            return d.name == platform::kOpenVpnDevice &&
                   if_nametoindex(d.name.c_str()) == d.if_index;
        });
    if (!own_device) {
        return NetdAnswer(request.id, EPERM,
                          std::string("the caller has not made ") + platform::kOpenVpnDevice);
    }
    if (connection.programs.size() >= kMaxPrograms) {
        return NetdAnswer(request.id, EBUSY, "a tunnel program of this caller runs already");
    }
    const std::string file = OpenVpnFile();
    if (file.empty()) return NetdAnswer(request.id, ENOENT, "openvpn is not installed");
    int output[2];
    // The pipe carries the program's output to ReadProgram.
    if (pipe2(output, O_CLOEXEC) != 0) return NetdAnswer(request.id, errno, std::strerror(errno));
    Program program;
    program.credentials =
        platform::WriteOpenVpnCredentials(folder_, request.user, request.password);
    if (program.credentials.empty()) {
        // EIO is used when errno is zero.
        const int code = errno != 0 ? errno : EIO;
        close(output[0]);
        close(output[1]);
        return NetdAnswer(request.id, code, "cannot write the credentials file");
    }
    std::vector<std::string> argv;
    platform::MakeOpenVpnCommand(
        file, request.node, static_cast<int>(request.port), request.protocol,
        options_.program_folder + platform::kOpenVpnAuthority, program.credentials, argv);
    platform::StartOptions start;
    start.output_fd = output[1];
    const auto pid = platform::StartProgram(argv, start);
    // Saved at once, before close can change errno.
    const int start_error = errno;
    // Our copy of the write end is closed, so the read end sees end-of-file once the program exits
    // and nothing else holds the write end.
    close(output[1]);
    if (!pid) {
        close(output[0]);
        RemoveCredentials(folder_, program.credentials);
        return NetdAnswer(request.id, start_error, "cannot start openvpn");
    }
    // Non-blocking, so the read in ReadProgram returns EAGAIN instead of waiting.
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    program.handle = next_handle_++;
    // Handles wrap around past 0, which is never handed out.
    if (next_handle_ == 0) next_handle_ = 1;
    program.pid = *pid;
    program.output_fd = output[0];
    // Start time and file are kept so that EndProgram and a later run can tell this process from
    // one that reused its pid.
    if (const auto described = platform::DescribeProcess(*pid)) {
        program.start_time = described->start_time;
        program.file = described->program;
    }
    const uint32_t handle = program.handle;
    connection.programs.push_back(std::move(program));
    // Written before answering, so the pid is on record as soon as the program runs.
    SaveState();
    Say("uid " + std::to_string(connection.uid) + " started openvpn, pid " + std::to_string(*pid));
    Json::Value answer = NetdAnswer(request.id, 0);
    answer["result"]["handle"] = handle;
    answer["result"]["pid"] = *pid;
    return answer;
}

// The program is ended before the answer, so when the caller reads success it has been signalled
// and its credentials file removed.
Json::Value Server::StopOpenVpn(Connection& connection, const platform::NetdRequest& request) {
    auto found = std::find_if(connection.programs.begin(), connection.programs.end(),
                              [&](const Program& p) { return p.handle == request.handle; });
    if (found == connection.programs.end()) {
        return NetdAnswer(request.id, ESRCH, "no such program of this caller");
    }
    EndProgram(*found);
    connection.programs.erase(found);
    SaveState();
    return NetdAnswer(request.id, 0);
}

// Sends the available output as events; at end-of-file or a read error it ends and erases the
// program and returns false, after which the reference must not be used.
bool Server::ReadProgram(Connection& connection, Program& program) {
    char buffer[4096];
    ssize_t got;
    do {
        got = read(program.output_fd, buffer, sizeof(buffer));
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) return true;
    if (got > 0) program.partial.append(buffer, static_cast<std::size_t>(got));
    // Whole lines, and pieces of a line too long for one message.
    for (;;) {
        const std::size_t end = program.partial.find('\n');
        std::size_t take = end == std::string::npos ? 0 : end + 1;
        // Example: "abc\n" followed by 250 bytes without a line end sends "abc\n", then 200 bytes,
        // and keeps 50 until more output or end-of-file.
        if (take == 0 && program.partial.size() >= kEventText) take = kEventText;
        // At end-of-file the rest is sent even without a line end.
        if (take == 0 && got <= 0) take = program.partial.size();
        if (take == 0) break;
        // A line longer than kEventText is also cut into pieces of that size.
        take = std::min(take, kEventText);
        Json::Value event = ProgramEvent(program.handle, "output");
        event["text"] = Printable(program.partial.substr(0, take));
        SendMessage(connection.fd, event);
        program.partial.erase(0, take);
    }
    if (got > 0) return true;
    // Its output ended: so did the program, or it is made to.
    SendMessage(connection.fd, ProgramEvent(program.handle, "ended"));
    Say("openvpn pid " + std::to_string(program.pid) + " ended");
    const uint32_t handle = program.handle;
    EndProgram(program);
    std::erase_if(connection.programs, [&](const Program& p) { return p.handle == handle; });
    SaveState();
    return false;
}

// Signals only a process that is still the recorded one, then closes its output, removes its
// credentials file and starts any recorded undo command in the program's folder.
void Server::EndProgram(Program& program) {
    if (StillTheProgram(program.pid, program.start_time, program.file)) {
        const pid_t pid = program.pid;
        const uint64_t start_time = program.start_time;
        const std::string file = program.file;
        // TerminateProcess is given a check of pid, start time and file to test during the grace
        // time.
        platform::TerminateProcess(
            pid, [&] { return StillTheProgram(pid, start_time, file); }, kProgramGraceMs);
    }
    if (program.output_fd >= 0) close(program.output_fd);
    program.output_fd = -1;
    RemoveCredentials(folder_, program.credentials);
    program.credentials.clear();
    if (!program.undo.empty()) {
        platform::StartOptions options;
        options.working_directory = program.folder;
        options.quiet = true;
        if (!platform::StartProgram(program.undo, options)) Say("cannot run " + program.undo[0]);
        // undo is cleared after one start, so ending the same program twice starts it once.
        program.undo.clear();
    }
}

// A missing name means the default device. A device this caller already made is kept and only gets
// the new alias; a device it did not make, another caller's or the system's, is refused.
Json::Value Server::CreateTun(Connection& connection, const platform::NetdRequest& request) {
    const std::string name = request.name.empty() ? platform::kNetdDefaultTun : request.name;
    if (!AllowedTunName(name)) {
        return NetdAnswer(request.id, EPERM, "device name not allowed: " + name);
    }
    if (!PrintableAlias(request.alias)) {
        return NetdAnswer(request.id, EINVAL, "alias empty, too long or not printable");
    }
    const Connection* owner = OwnerOf(name);
    if (owner && owner != &connection) {
        return NetdAnswer(request.id, EBUSY, "device belongs to another caller");
    }
    int error = 0;
    if (owner) {
        // Made again by the same caller: reused, as in-process.
        if (!platform::SetInterfaceAlias(name, request.alias, &error)) {
            return NetdAnswer(request.id, error, std::strerror(error));
        }
    } else {
        // Someone else's device of that name is never taken over (and so
        // never removed when this caller goes).
        if (platform::InterfaceExists(name)) {
            return NetdAnswer(request.id, EEXIST, "a device of that name exists already");
        }
        if (!platform::CreatePersistentTun(name, request.alias, &error)) {
            return NetdAnswer(request.id, error, std::strerror(error));
        }
        // The index is recorded so that later steps can tell whether the name still means this
        // device.
        connection.devices.push_back({name, if_nametoindex(name.c_str())});
        SaveState();
        Say("uid " + std::to_string(connection.uid) + " made " + name);
    }
    Json::Value answer = NetdAnswer(request.id, 0);
    answer["result"]["name"] = name;
    answer["result"]["ifindex"] = if_nametoindex(name.c_str());
    return answer;
}

// Removing a name that does not exist at all succeeds, so repeating a remove is harmless; an
// existing device the caller did not make is refused.
Json::Value Server::RemoveTun(Connection& connection, const platform::NetdRequest& request) {
    auto owned = std::find_if(connection.devices.begin(), connection.devices.end(),
                              [&](const Device& device) { return device.name == request.name; });
    if (owned == connection.devices.end()) {
        if (!platform::InterfaceExists(request.name)) return NetdAnswer(request.id, 0);
        return NetdAnswer(request.id, EPERM, "not a device of this caller");
    }
    int error = 0;
    // When the name no longer carries the recorded index, the kernel device is left alone and only
    // the records are dropped.
    if (if_nametoindex(owned->name.c_str()) == owned->if_index &&
        !platform::RemovePersistentTun(owned->name, &error)) {
        return NetdAnswer(request.id, error, std::strerror(error));
    }
    // The kernel took the device's routes with it.
    const uint32_t index = owned->if_index;
    std::erase_if(connection.routes,
                  [&](const NetdRoute& route) { return route.if_index == index; });
    connection.devices.erase(owned);
    SaveState();
    return NetdAnswer(request.id, 0);
}

// Mixes network, interface, metric and prefix, the fields SameRouteKey compares, so routes it
// treats as equal hash alike; the gateway is left out for the same reason.
std::size_t Server::RouteKeyHash::operator()(const NetdRoute& route) const {
    uint64_t key = (static_cast<uint64_t>(route.network_be) << 32) | route.if_index;
    key ^= (static_cast<uint64_t>(route.metric) << 8 | static_cast<uint8_t>(route.prefix_length)) *
           0x9E3779B97F4A7C15ull;
    return std::hash<uint64_t>{}(key);
}

bool Server::SameRouteKey::operator()(const NetdRoute& a, const NetdRoute& b) const {
    return SameRoute(a, b);
}

// Serves both add and delete; each route gets its own code in codes, in request order, and a
// refused route does not stop the rest.
Json::Value Server::Routes(Connection& connection, const platform::NetdRequest& request, bool add) {
    Json::Value answer = NetdAnswer(request.id, 0);
    Json::Value& codes = answer["result"]["codes"] = Json::Value(Json::arrayValue);
    // The caller's devices as they stand now, looked up once per request
    // (a lookup per route costs a socket each).
    std::vector<uint32_t> owned;
    for (const Device& d : connection.devices) {
        if (if_nametoindex(d.name.c_str()) == d.if_index) owned.push_back(d.if_index);
    }
    // And the tunnels dialled for it, while they are the ones dialled.
    for (const Dial& dial : connection.dials) {
        if (dial.if_index != 0 && if_nametoindex(dial.device.c_str()) == dial.if_index) {
            owned.push_back(dial.if_index);
        }
    }
    for (const NetdRoute& route : request.routes) {
        int code = RouteRefusal(route);
        // A route that passes RouteRefusal still needs an interface from the list just collected.
        if (code == 0 && std::find(owned.begin(), owned.end(), route.if_index) == owned.end()) {
            code = EPERM;
        }
        if (code == 0) {
            const platform::Ipv4Route kernel = KernelRoute(route);
            // The routing socket's result becomes the route's code.
            code = add ? routes_.Add(kernel) : routes_.Delete(kernel);
        }
        if (add && code == 0) {
            // Deleted by hand and added again: the kernel has the new one.
            if (auto [known, added] = connection.routes.insert(route); !added) {
                connection.routes.erase(known);
                connection.routes.insert(route);
            }
        } else if (!add && (code == 0 || code == ESRCH)) {
            connection.routes.erase(route);
        }
        codes.append(code);
    }
    // The state file does not list routes: every route goes through a device
    // of the caller, and the kernel drops it with that device, which the
    // file does list. Writing every route on each request made a large
    // list cost the square of its length.
    return answer;
}

// A linear scan over all connections and their devices that returns the first owner of the name.
const Server::Connection* Server::OwnerOf(const std::string& device) const {
    for (const auto& [fd, connection] : connections_) {
        for (const Device& owned : connection.devices) {
            if (owned.name == device) return &connection;
        }
    }
    return nullptr;
}

// Reports each caller with its counts and lists devices, programs with dials among them, and up to
// kMaxStatusRoutes routes, each tagged with its caller's pid.
Json::Value Server::Status() const {
    // Flat lists, so the answer stays within the nesting limit of a message.
    Json::Value result(Json::objectValue);
    Json::Value& callers = result["callers"] = Json::Value(Json::arrayValue);
    Json::Value& devices = result["devices"] = Json::Value(Json::arrayValue);
    Json::Value& routes = result["routes"] = Json::Value(Json::arrayValue);
    Json::Value& programs = result["programs"] = Json::Value(Json::arrayValue);
    Json::UInt64 total = 0;
    for (const auto& [fd, connection] : connections_) {
        Json::Value caller(Json::objectValue);
        caller["uid"] = connection.uid;
        caller["pid"] = connection.pid;
        caller["devices"] = static_cast<Json::UInt64>(connection.devices.size());
        caller["routes"] = static_cast<Json::UInt64>(connection.routes.size());
        caller["programs"] =
            static_cast<Json::UInt64>(connection.programs.size() + connection.dials.size());
        callers.append(caller);
        for (const Device& device : connection.devices) {
            Json::Value item(Json::objectValue);
            item["name"] = device.name;
            item["ifindex"] = device.if_index;
            item["pid"] = connection.pid;
            devices.append(item);
        }
        for (const Program& program : connection.programs) {
            Json::Value item(Json::objectValue);
            item["kind"] = program.kind;
            item["handle"] = program.handle;
            item["program_pid"] = program.pid;
            item["pid"] = connection.pid;
            programs.append(item);
        }
        for (const Dial& dial : connection.dials) {
            Json::Value item(Json::objectValue);
            item["kind"] = dial.kind;
            item["handle"] = dial.handle;
            item["device"] = dial.device;
            item["pid"] = connection.pid;
            programs.append(item);
        }
        for (const NetdRoute& route : connection.routes) {
            ++total;
            // Routes left out still count towards routes_total.
            if (routes.size() >= kMaxStatusRoutes) continue;
            Json::Value item = platform::NetdRouteJson(route);
            item["pid"] = connection.pid;
            routes.append(item);
        }
    }
    result["routes_total"] = total;
    return result;
}

// Ends programs and dials, then routes, then devices, leaving every list empty; a failure is
// logged and the rest still goes ahead.
void Server::EndAll(Connection& connection) {
    // The programs first: they hold the device.
    for (Program& program : connection.programs) EndProgram(program);
    connection.programs.clear();
    for (Dial& dial : connection.dials) EndDial(dial);
    connection.dials.clear();
    for (const NetdRoute& route : connection.routes) {
        const int code = routes_.Delete(KernelRoute(route));
        // Gone already (with its device, or by hand) is what we wanted.
        if (code != 0 && code != ESRCH && code != ENODEV) {
            Say("cannot delete a route: " + std::string(std::strerror(code)));
        }
    }
    connection.routes.clear();
    for (const Device& device : connection.devices) {
        int error = 0;
        // A device whose name no longer carries the recorded index is gone or no longer ours, and
        // is not removed.
        if (if_nametoindex(device.name.c_str()) == device.if_index &&
            !platform::RemovePersistentTun(device.name, &error)) {
            Say("cannot remove " + device.name + ": " + std::strerror(error));
        }
    }
    connection.devices.clear();
}

// An unknown fd is ignored, so a second Close for the same fd does nothing.
void Server::Close(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    const bool had_any = !found->second.devices.empty() || !found->second.routes.empty() ||
                         !found->second.programs.empty() || !found->second.dials.empty();
    EndAll(found->second);
    close(fd);
    connections_.erase(found);
    // A caller that made nothing leaves the state file untouched.
    if (had_any) SaveState();
}

// Writes the devices and programs of all callers to a temporary file and renames it over the state
// file, so a reader sees the whole old or the whole new file. After a short write or failed rename
// the old file stays and the temporary one is removed.
void Server::SaveState() const {
    Json::Value state(Json::objectValue);
    Json::Value& devices = state["devices"] = Json::Value(Json::arrayValue);
    Json::Value& programs = state["programs"] = Json::Value(Json::arrayValue);
    for (const auto& [fd, connection] : connections_) {
        for (const Device& device : connection.devices) {
            Json::Value item(Json::objectValue);
            item["name"] = device.name;
            item["ifindex"] = device.if_index;
            item["uid"] = connection.uid;
            item["pid"] = connection.pid;
            devices.append(item);
        }
        for (const Program& program : connection.programs) {
            Json::Value item(Json::objectValue);
            item["pid"] = program.pid;
            item["start_time"] = static_cast<Json::UInt64>(program.start_time);
            item["file"] = program.file;
            // The credentials path is recorded along with the program.
            item["credentials"] = program.credentials;
            item["kind"] = program.kind;
            item["uid"] = connection.uid;
            programs.append(item);
        }
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, state) + "\n";
    const std::string temporary = state_path_ + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        Say("cannot write " + temporary + ": " + std::strerror(errno));
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A failed or zero-byte write ends the loop early, which the check below treats as
        // failure.
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    close(fd);
    if (done != text.size() || rename(temporary.c_str(), state_path_.c_str()) != 0) {
        Say("cannot write " + state_path_);
        unlink(temporary.c_str());
    }
}

// Runs from Start before any caller is served and reads the previous run's state file; each thing
// is ended only while it still matches the record. At the end the file is rewritten with this
// run's state.
void Server::EndLeftovers() {
    // Dials left by a dead run are ended first.
    EndLeftoverDials();
    // No program of ours runs yet, so every credentials file here is a dead
    // run's.
    if (DIR* dir = opendir(folder_.c_str())) {
        const std::size_t length = std::strlen(platform::kOpenVpnCredentialsPrefix);
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, platform::kOpenVpnCredentialsPrefix, length) == 0) {
                unlinkat(dirfd(dir), entry->d_name, 0);
            }
        }
        closedir(dir);
    }
    // No file means nothing to undo; an empty state is written so the next run finds one.
    std::ifstream file(state_path_);
    if (!file) {
        SaveState();
        return;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::optional<Json::Value> parsed = json::Parse(text.str());
    const Json::Value state = parsed ? *parsed : Json::Value();
    if (!state.isObject()) {
        Say("unreadable " + state_path_ + "; nothing to undo from it");
        SaveState();
        return;
    }
    std::size_t ended = 0;
    // The programs first: they hold the devices. Only a process that is
    // still the one started (same start time and file), never a reused pid.
    bool driver = false;
    for (const Json::Value& item : json::Array(state, "programs")) {
        // A driver program, ended or not, may have left its redirection.
        driver = driver || json::Text(item, "kind") == "driver";
        const std::optional<int32_t> pid = json::Int32(item, "pid");
        const std::optional<uint64_t> start_time = json::UInt64(item, "start_time");
        const std::string file = json::Text(item, "file").value_or("");
        // Entries without pid, start time or file are skipped, because their process could not be
        // told apart from another.
        if (!pid || !start_time || file.empty()) continue;
        if (!StillTheProgram(*pid, *start_time, file)) continue;
        platform::TerminateProcess(
            *pid, [&] { return StillTheProgram(*pid, *start_time, file); }, kProgramGraceMs);
        ++ended;
    }
    // The driver's undo runs once, after every listed program has been tried.
    if (driver) UndoDriver();
    // Listed routes are deleted only when they pass RouteRefusal, the rule a caller's route must
    // meet; only a successful delete counts as ended.
    for (const Json::Value& item : json::Array(state, "routes")) {
        platform::NetdRoute route;
        const auto network = platform::ParseNetdAddress(json::Text(item, "network").value_or(""));
        const std::optional<int32_t> prefix = json::Int32(item, "prefix");
        const std::optional<uint64_t> if_index = json::UInt64(item, "ifindex");
        const uint64_t metric = json::UInt64(item, "metric").value_or(0);
        // Values that do not fit in 32 bits are skipped rather than truncated.
        if (!network || !prefix || !if_index || *if_index > UINT32_MAX || metric > UINT32_MAX) {
            continue;
        }
        route.network_be = *network;
        route.prefix_length = *prefix;
        route.if_index = static_cast<uint32_t>(*if_index);
        route.metric = static_cast<uint32_t>(metric);
        if (RouteRefusal(route) != 0) continue;
        if (routes_.Delete(KernelRoute(route)) == 0) ++ended;
    }
    for (const Json::Value& item : json::Array(state, "devices")) {
        const std::string name = json::Text(item, "name").value_or("");
        // Only a device of ours that is still the one we made.
        const std::optional<uint64_t> if_index = json::UInt64(item, "ifindex");
        // Only names AllowedTunName accepts, and only while the name still carries the recorded
        // index, so a device made again by someone else is not removed.
        if (!AllowedTunName(name) || !if_index) continue;
        if (if_nametoindex(name.c_str()) != *if_index) continue;
        int error = 0;
        if (platform::RemovePersistentTun(name, &error)) {
            ++ended;
        } else {
            Say("cannot remove the left-over " + name + ": " + std::strerror(error));
        }
    }
    if (ended > 0) Say("ended " + std::to_string(ended) + " left-overs of an earlier run");
    // Everything listed has been tried, so the file is rewritten with this run's state.
    SaveState();
}

}  // namespace orvane::netd
