// The node store: everything the client knows about the operator's relay
// nodes. Probe zones from the client configuration (one address per network
// zone, measured every minute so the fastest zone is known), the node list of
// each game area (fetched once per area and run, shown to the user), the
// smart line's candidates, the node chosen for the next acceleration and the
// nodes that failed during this run. Also the acceleration modes and their
// names.
//
// Every operation holds the store's one mutex for its duration and hands out
// copies, never references into the store: the user-interface thread, the
// acceleration worker, the tunnel threads and the probe threads all use it.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/event.h"

namespace orvane {

// The acceleration mode; the number is also the tunnel protocol's type.
enum class AccelMode : int32_t {
    kIkev2 = 1,
    kPptp = 2,
    kL2tp = 3,  // exists, but is never selectable
    kOpenVpn = 4,
    kDriver = 5,
};

// "模式一" ... "驱动模式"; any unknown value reads as "驱动模式".
std::string ModeName(int32_t mode);
// "IKEV2", "PPTP", "L2TP", "OPEN", "DRIVER"; "null" for any other value.
std::string ProtocolName(int32_t mode);

// Echo time of a zone that was never measured, and of a probe without reply.
inline constexpr int32_t kUnmeasuredLatency = 88;
inline constexpr int32_t kUnreachableLatency = 500;
// GetBestZone's starting point: only a zone below it can win.
inline constexpr int32_t kBestZoneCeiling = 10000;

// A probe zone, or a candidate of the smart line.
struct ZoneNode {
    std::string ip;    // dotted IPv4 address
    std::string area;  // zone code, sent back to the service as "area"
    int32_t port = 0;  // candidates only; 0 for probe zones
    int32_t latency = kUnmeasuredLatency;

    bool operator==(const ZoneNode&) const = default;
};

// What one probe thread measures.
struct ProbeTarget {
    std::string ip;
    int32_t id = 0;  // node id (node lists only)
};
struct ProbeJob {
    static constexpr int32_t kZones = 1;
    static constexpr int32_t kNodes = 2;
    int32_t kind = kZones;
    std::vector<ProbeTarget> targets;
};

// Event 10: one measured address. The echo time is the argument and the
// address the text; the kind and the node id ride along.
struct ProbeLatencyEvent : Event_Zq {
    ProbeLatencyEvent(int32_t latency, int32_t kind, int32_t node_id, std::string ip);
    int32_t kind = ProbeJob::kZones;
    int32_t node_id = 0;
};

// Measures echo times for one probe thread. Created on that thread and used
// only by it.
class EchoMeter {
  public:
    virtual ~EchoMeter() = default;
    // The echo time to the address in ms; nullopt when no reply came within
    // the client's 500 ms.
    virtual std::optional<int32_t> Measure(const std::string& ip) = 0;
    // The echo times to all addresses, one entry each in the same order. By
    // default one address after another; the ICMP meter has all requests
    // outstanding at once.
    virtual std::vector<std::optional<int32_t>> MeasureAll(const std::vector<std::string>& ips);
};
// Makes the meter of a probe thread; called on that thread.
using EchoMeterFactory = std::function<std::unique_ptr<EchoMeter>()>;
// The real one: ICMP echoes through the process's shared echo engine.
std::unique_ptr<EchoMeter> MakeIcmpEchoMeter();

// A probe thread's body, on the calling thread: measures every target and
// posts event 10 for each, in the job's order (a probe without reply counts
// 500 ms).
void RunProbeJob(const ProbeJob& job, const EchoMeterFactory& make_meter);
// Probe threads still running (tests wait for none).
int ProbeThreadsRunning();

// A game area of the catalogue.
struct GameArea {
    int32_t game_id = 0;
    int32_t area_id = 0;
};

class NodeStore {
  public:
    static constexpr const char* kNodeListPurpose = "获取节点列表";
    static constexpr const char* kNodeListPath = "/api/server/get_server_line";
    static constexpr const char* kSmartLinePurpose = "获取节点";
    static constexpr const char* kSmartLinePath = "/api/server/get_smart_line";
    static constexpr const char* kNoBestZoneText = "Get the best zone error !";
    static constexpr const char* kSmartLineExceptionText =
        "exception:error getting node address from server!";
    static constexpr const char* kNodeListFailedFormat =
        "Failed to get node list! Game Zone Service ID：%d";

    // The process-wide store, created on first use.
    static NodeStore& Instance();

    NodeStore();
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    // Where the current game and area come from (the catalogue's current
    // selection). Without a source both are 0.
    void SetCurrentAreaSource(std::function<GameArea()> source);
    // Tests: feed echo times instead of probing. Empty restores ICMP.
    void SetEchoMeterFactory(EchoMeterFactory factory);

    // --- modes ---------------------------------------------------------------
    // The decision of the controller's SetMode, given its current protocol
    // type (0 when it has none) and whether it is idle: 1 no current
    // protocol; 2 already that mode; 3 not idle; -1 not selectable (3 or
    // unknown); 0 the caller makes the requested mode's protocol current.
    // Leaving the driver mode clears the selected node, even when the new
    // mode is then refused with -1.
    int32_t SetMode(int32_t current_type, bool controller_idle, int32_t requested);

    // --- probe zones ----------------------------------------------------------
    // One "area_line" element {"ip", "area"}; latency 88. A second zone with
    // the same address is ignored. False (and a log line) for an element
    // without a text "ip"; the element is then ignored.
    bool AddZone(const Json::Value& zone);
    // Every "area_line" element of the client configuration.
    void AddZonesFromConfiguration();
    // Starts one probe thread over all zones; nothing when there are none.
    void ProbeZones();
    // No effect when no zone has the address.
    void SetZoneLatency(const std::string& ip, int32_t latency);
    // The zone with the lowest latency below 10 000, ties to the first
    // address in text order. False without zones; true with an empty zone
    // when none is below 10 000.
    bool GetBestZone(ZoneNode& best) const;
    std::vector<ZoneNode> GetZones() const;

    // --- node lists -------------------------------------------------------------
    // Asks for the node list of the current game area as event 19; a list
    // already cached is posted at once as that event's answer, without a
    // request.
    void RequestNodeList();
    // Replaces the area's cache entry, or appends one.
    void StoreNodeList(int32_t game_id, int32_t area_id, const Json::Value& list);
    // Cached, an array, and not empty.
    bool HasNodeList(int32_t game_id, int32_t area_id) const;
    // The cached array; an empty array when there is none.
    Json::Value GetNodeList(int32_t game_id, int32_t area_id) const;
    // One probe thread over all nodes of the current area's cached list,
    // their echoes outstanding at once; nothing when the list has none.
    void ProbeNodeList();

    // --- smart line -------------------------------------------------------------
    // Acceleration worker: asks the service for the best node of the fastest
    // zone (synchronously). On success ip and port are the node's, the
    // candidates are the answer's "list" and the alone flag is stored.
    bool GetSmartLine(std::string& ip, int32_t& port, int32_t current_mode);
    // The answer's "is_alone" was 1 (read by the driver mode).
    bool IsAlone() const;

    void ClearCandidates();
    void AddCandidate(const ZoneNode& candidate);
    std::vector<ZoneNode> GetCandidates() const;
    std::size_t CandidateCount() const;

    // The node chosen for the next acceleration; empty = automatic.
    void SetSelectedIp(const std::string& ip);
    std::string GetSelectedIp() const;

    // Nodes that failed during this run.
    void AddToBlackList(const std::string& ip);
    bool IsBlackListed(const std::string& ip) const;
    // The node a tunnel dials in place of ip: a black-listed ip gives way to
    // the first candidate that is not black-listed and has at least
    // min_length characters; each candidate passed over is printed ("%s  is
    // in black list ! "). Without such a candidate ip stays as it is.
    std::string ReplaceBlackListed(const std::string& ip, std::size_t min_length = 0) const;

    // --- event handlers (user-interface thread) ---------------------------------
    // Event 10 (bound by MainProc): kind 1 records the zone's echo time,
    // kind 2 shows the node's echo time in the node table.
    void HandleProbeLatency(const Event_Zq& event);
    // Event 19 (bound by LoginProc): a node list arrived; cached for its
    // area and shown. A refusal is only logged.
    void HandleNodeList(const Event_Zq& event);

    // Back to the state of a fresh process (tests).
    void Reset();

  private:
    struct CachedNodeList {
        int32_t game_id = 0;
        int32_t area_id = 0;
        Json::Value list;
    };

    GameArea CurrentArea() const;
    EchoMeterFactory MeterFactory() const;
    void StartProbe(ProbeJob job);
    const CachedNodeList* FindNodeListLocked(int32_t game_id, int32_t area_id) const;

    mutable std::mutex mutex_;
    std::map<std::string, ZoneNode> zones_;
    std::vector<ZoneNode> candidates_;
    std::string selected_ip_;
    std::set<std::string> black_list_;
    std::vector<CachedNodeList> node_lists_;
    bool alone_ = false;
    std::function<GameArea()> area_source_;
    EchoMeterFactory meter_factory_;
};

}  // namespace orvane
