// orvane-netd: the privileged network helper. It runs as root, listens on a
// local socket that admits root and the members of one group, and does the
// product's few privileged network steps for its callers: tun devices,
// routes through them, the OpenVPN program on the product's device and the
// IKEv2 and PPTP dials. What
// it made for a connection is undone as soon as the connection closes; a
// state file lets a restarted helper undo what a crashed one left.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dial_backend.h"
#include "platform/netd_protocol.h"
#include "platform/route_socket.h"

namespace orvane::netd {

struct Options {
    std::string socket_path = platform::kNetdDefaultSocket;
    std::string group_name = "orvane";
    // The group by number; without it the name is looked up.
    std::optional<gid_t> gid;
    // Holds the nodes' authority for the tunnel program; empty: the folder
    // of the helper's own program file.
    std::string program_folder;
};

// One line of the helper's own on standard error (the journal).
void Say(const std::string& line);

// One message to a caller, without waiting for it to read.
bool SendMessageTo(int fd, const Json::Value& message);

// A device name the helper makes: the product's own, or "orv" and up to 12
// lower-case letters and digits.
bool AllowedTunName(const std::string& name);
// Why the route may not be added through the helper (EPERM, EINVAL), or 0.
// Ownership of the interface is checked apart from this.
int RouteRefusal(const platform::NetdRoute& route);

class Server {
  public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Group, folder, the single-instance lock, the leftovers of an earlier
    // run and the listening socket (inherited from systemd or bound here).
    // False with the reason in *error.
    bool Start(std::string* error);
    // Serves until SIGTERM or SIGINT, then undoes everything it made.
    int Run();

  private:
    struct Device {
        std::string name;
        uint32_t if_index = 0;
    };
    // A tunnel program started for a caller: it lives as long as the
    // caller's connection at most.
    struct Program {
        uint32_t handle = 0;
        pid_t pid = 0;
        uint64_t start_time = 0;
        std::string file;  // the program file, as /proc shows it
        int output_fd = -1;
        std::string credentials;
        std::string partial;           // output after the last whole line
        std::string kind = "openvpn";  // or "driver"
        // Run once the program is ended (the driver program's "stop").
        std::vector<std::string> undo;
        std::string folder;  // the undo's working folder
    };
    // An IKEv2 or PPTP connection dialled for a caller, by the in-process
    // dial backend of its kind, in a private folder of its own.
    struct Dial {
        uint32_t handle = 0;
        std::string kind;
        std::string folder;
        std::string device;  // pppd's interface, or charon's tun once up
        uint32_t if_index = 0;
        std::unique_ptr<platform::DialBackend> backend;
    };
    // What a dial backend's threads report, handed to the serving thread.
    struct DialEvent {
        uint64_t caller = 0;  // Connection::serial
        uint32_t handle = 0;
        uint32_t state = 0;
        uint32_t error = 0;
        bool ended = false;
    };
    struct DialEvents {
        std::mutex mutex;
        std::deque<DialEvent> queue;
        int wake_fd = -1;  // an eventfd
        void Push(const DialEvent& event);
    };
    // A route is known by what the kernel tells routes apart by; the
    // gateway is not part of it.
    struct RouteKeyHash {
        std::size_t operator()(const platform::NetdRoute& route) const;
    };
    struct SameRouteKey {
        bool operator()(const platform::NetdRoute& a, const platform::NetdRoute& b) const;
    };
    struct Connection {
        uint64_t serial = 0;
        int fd = -1;
        uid_t uid = 0;
        gid_t gid = 0;
        pid_t pid = 0;
        std::vector<Device> devices;
        // A set: a large batch of deletes must not scan the list per route.
        std::unordered_set<platform::NetdRoute, RouteKeyHash, SameRouteKey> routes;
        std::vector<Program> programs;
        std::vector<Dial> dials;
        // The IKEv2 authorities it placed, by fingerprint: trusted by its
        // own dials only.
        std::map<std::string, std::string> authorities;
    };

    void Accept();
    bool Admitted(int fd, Connection& connection);
    // False when the connection is to be closed.
    bool Serve(Connection& connection);
    Json::Value Handle(Connection& connection, const platform::NetdRequest& request);
    Json::Value CreateTun(Connection& connection, const platform::NetdRequest& request);
    Json::Value RemoveTun(Connection& connection, const platform::NetdRequest& request);
    Json::Value Routes(Connection& connection, const platform::NetdRequest& request, bool add);
    Json::Value StartOpenVpn(Connection& connection, const platform::NetdRequest& request);
    Json::Value StopOpenVpn(Connection& connection, const platform::NetdRequest& request);
    // Relays what the program wrote; ends it when its output ends. False
    // when it ended (and was removed from the connection).
    bool ReadProgram(Connection& connection, Program& program);
    Json::Value StartDriver(Connection& connection, const platform::NetdRequest& request);
    Json::Value StopDriver(Connection& connection, const platform::NetdRequest& request);
    // Has the driver program undo a redirection a dead run of it left.
    void UndoDriver();
    Json::Value TrustAuthority(Connection& connection, const platform::NetdRequest& request);
    Json::Value StartDial(Connection& connection, const platform::NetdRequest& request);
    Json::Value StopDial(Connection& connection, const platform::NetdRequest& request);
    // Hangs up and waits until nothing of the dial is left.
    void EndDial(Dial& dial);
    // Passes the dial backends' reports on to their callers.
    void DeliverDialEvents();
    void EndLeftoverDials();
    void EndProgram(Program& program);
    Json::Value Status() const;
    // Deletes the connection's routes and removes its devices.
    void EndAll(Connection& connection);
    void Close(int fd);
    const Connection* OwnerOf(const std::string& device) const;
    void SaveState() const;
    void EndLeftovers();
    bool Listen(std::string* error);

    Options options_;
    gid_t gid_ = 0;
    std::string folder_;
    std::string state_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    bool bound_here_ = false;
    int signal_fd_ = -1;
    std::map<int, Connection> connections_;
    uint64_t next_serial_ = 1;
    std::shared_ptr<DialEvents> dial_events_ = std::make_shared<DialEvents>();
    uint32_t next_handle_ = 1;
    platform::RouteSocket routes_;
};

}  // namespace orvane::netd
