/*
 * Keeps the client's node state behind one mutex: probe zones and their latencies, node lists
 * cached per game and area, smart-line candidates, the selected address and a black list.
 * ProbeZones and ProbeNodeList build a ProbeJob, and StartProbe runs it on a detached thread. That
 * thread measures every target with an EchoMeter and posts one ProbeLatencyEvent per target, which
 * HandleProbeLatency stores as a zone latency or forwards to the view as a node delay. Node lists
 * come from a service request or from the cache, and HandleNodeList stores each answer under the
 * area it names. GetSmartLine asks the service for a node for the lowest-latency zone and replaces
 * the candidate list from its answer.
 */
#include "accel/node_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "accel/latency_probe.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/view_interface.h"
#include "platform/console.h"
#include "platform/icmp_socket.h"
#include "platform/text.h"
#include "service/service_call.h"
#include "service/service_request.h"

namespace orvane {

namespace {

// The smart line's refusal is formatted into a buffer of this size.
constexpr std::size_t kRefusalBuffer = 200;
constexpr const char* kRefusalPrefix = "服务器返回出错 ! 信息：";

// Counts probe threads started and not yet finished; ProbeThreadsRunning reads it.
std::atomic<int> g_probe_threads{0};

// Accepts only text that is wholly a decimal int32. Empty text, trailing characters or an
// out-of-range value all return false.
bool ParseDecimal(const std::string& text, int32_t& out) {
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && at == end && !text.empty();
}

// rtt_ms is unsigned, so values above INT32_MAX are clamped to keep the result from turning
// negative.
int32_t EchoMs(const EchoResult& result) {
    return static_cast<int32_t>(
        std::min<uint32_t>(result.rtt_ms, std::numeric_limits<int32_t>::max()));
}

class IcmpEchoMeter : public EchoMeter {
  public:
    std::optional<int32_t> Measure(const std::string& ip) override {
        EchoResult result;
        // Any failure to get a reply within kNoReplyMs, an unparsable address included, reads as
        // nullopt.
        if (!probe_.Ping(ip.c_str(), &result, kNoReplyMs)) return std::nullopt;
        return EchoMs(result);
    }

    std::vector<std::optional<int32_t>> MeasureAll(const std::vector<std::string>& ips) override {
        // Addresses that do not parse are left out and read as no reply.
        std::vector<uint32_t> addresses;
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < ips.size(); ++i) {
            if (const auto parsed = platform::ParseDottedQuad(ips[i].c_str())) {
                addresses.push_back(*parsed);
                positions.push_back(i);
            }
        }
        const std::vector<std::optional<EchoResult>> results =
            probe_.PingAll(addresses, kNoReplyMs);
        std::vector<std::optional<int32_t>> times(ips.size());
        // PingAll returns one entry per parsed address, so i indexes positions directly.
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i]) times[positions[i]] = EchoMs(*results[i]);
        }
        return times;
    }

  private:
    LatencyProbe probe_;
};

// A node of a node list as the probe needs it; nullopt for an element that
// is no object with a text "ip" and an integer "id".
std::optional<ProbeTarget> NodeTarget(const Json::Value& node) {
    if (!node.isObject()) return std::nullopt;
    const Json::Value& ip = node["ip"];
    const Json::Value& id = node["id"];
    if (!ip.isString() || !id.isInt()) return std::nullopt;
    return ProbeTarget{ip.asString(), id.asInt()};
}

}  // namespace

// kDriver and any value outside the enum both get the driver-mode name.
std::string ModeName(int32_t mode) {
    switch (static_cast<AccelMode>(mode)) {
        case AccelMode::kIkev2:
            return "模式一";
        case AccelMode::kPptp:
            return "模式二";
        case AccelMode::kL2tp:
            return "模式三";
        case AccelMode::kOpenVpn:
            return "模式四";
        case AccelMode::kDriver:
        default:
            return "驱动模式";
    }
}

// Unlike ModeName, a value outside the enum gives "null" rather than the driver name.
std::string ProtocolName(int32_t mode) {
    switch (static_cast<AccelMode>(mode)) {
        case AccelMode::kIkev2:
            return "IKEV2";
        case AccelMode::kPptp:
            return "PPTP";
        case AccelMode::kL2tp:
            return "L2TP";
        case AccelMode::kOpenVpn:
            return "OPEN";
        case AccelMode::kDriver:
            return "DRIVER";
        default:
            return "null";
    }
}

// The base event carries the latency as its argument. The probed address travels in text, which
// HandleProbeLatency uses as the zone key.
ProbeLatencyEvent::ProbeLatencyEvent(int32_t latency, int32_t kind, int32_t node_id, std::string ip)
    : Event_Zq(EventId::kProbeLatency, latency), kind(kind), node_id(node_id) {
    text = std::move(ip);
}

std::unique_ptr<EchoMeter> MakeIcmpEchoMeter() { return std::make_unique<IcmpEchoMeter>(); }

// Fallback for meters without a batch form: measures one address after another, so each waits for
// the one before.
std::vector<std::optional<int32_t>> EchoMeter::MeasureAll(const std::vector<std::string>& ips) {
    std::vector<std::optional<int32_t>> times;
    times.reserve(ips.size());
    for (const std::string& ip : ips) times.push_back(Measure(ip));
    return times;
}

void RunProbeJob(const ProbeJob& job, const EchoMeterFactory& make_meter) {
    // A factory that returns null leaves meter null; the resize below then gives every target
    // kUnreachableLatency.
    std::unique_ptr<EchoMeter> meter = make_meter ? make_meter() : MakeIcmpEchoMeter();
    std::vector<std::string> ips;
    ips.reserve(job.targets.size());
    for (const ProbeTarget& target : job.targets) ips.push_back(target.ip);
    std::vector<std::optional<int32_t>> echoes =
        meter ? meter->MeasureAll(ips) : std::vector<std::optional<int32_t>>();
    // Pads or trims to one entry per target, so the loop can index echoes by target position
    // whatever count the meter returned.
    echoes.resize(job.targets.size());
    for (std::size_t i = 0; i < job.targets.size(); ++i) {
        const ProbeTarget& target = job.targets[i];
        // Each target gets its own event, and the job's kind tells the handler whether to update a
        // zone or the node table.
        PostEvent(std::make_unique<ProbeLatencyEvent>(echoes[i].value_or(kUnreachableLatency),
                                                      job.kind, target.id, target.ip));
    }
}

int ProbeThreadsRunning() { return g_probe_threads.load(); }

// --- store -------------------------------------------------------------------

NodeStore& NodeStore::Instance() {
    static NodeStore store;
    return store;
}

NodeStore::NodeStore() = default;

void NodeStore::SetCurrentAreaSource(std::function<GameArea()> source) {
    std::lock_guard lock(mutex_);
    // Stored under the lock; CurrentArea copies it out before calling it.
    area_source_ = std::move(source);
}

void NodeStore::SetEchoMeterFactory(EchoMeterFactory factory) {
    std::lock_guard lock(mutex_);
    meter_factory_ = std::move(factory);
}

GameArea NodeStore::CurrentArea() const {
    std::function<GameArea()> source;
    {
        std::lock_guard lock(mutex_);
        source = area_source_;
    }
    // Called outside the lock: the source takes the catalogue's own lock.
    return source ? source() : GameArea{};
}

EchoMeterFactory NodeStore::MeterFactory() const {
    std::lock_guard lock(mutex_);
    return meter_factory_;
}

// --- modes -------------------------------------------------------------------

int32_t NodeStore::SetMode(int32_t current_type, bool controller_idle, int32_t requested) {
    // Return codes, checked in this order: 1 when no mode is current (type 0), 2 when the
    // requested mode is already current, 3 when the controller is busy, 0 for IKEv2, PPTP, OpenVPN
    // or driver, and -1 for any other value. Because of the order, a busy controller still answers
    // 2 for the current mode.
    if (current_type == 0) return 1;
    if (current_type == requested) return 2;
    if (!controller_idle) return 3;
    // Leaving driver mode forgets the selected node address before the requested mode is checked.
    if (current_type == static_cast<int32_t>(AccelMode::kDriver)) {
        std::lock_guard lock(mutex_);
        selected_ip_.clear();
    }
    switch (static_cast<AccelMode>(requested)) {
        case AccelMode::kIkev2:
        case AccelMode::kPptp:
        case AccelMode::kOpenVpn:
        case AccelMode::kDriver:
            return 0;
        default:
            return -1;
    }
}

// --- probe zones -------------------------------------------------------------

bool NodeStore::AddZone(const Json::Value& zone) {
    // A zone needs a non-empty text ip, which becomes its key; area is optional and defaults to
    // empty. A rejected zone is logged as compact JSON.
    if (!zone.isObject() || !zone["ip"].isString() || zone["ip"].asString().empty()) {
        LogToFile("Invalid probe zone: " + json::Compact(zone));
        return false;
    }
    ZoneNode node;
    node.ip = zone["ip"].asString();
    node.area = zone["area"].isString() ? zone["area"].asString() : std::string();
    std::lock_guard lock(mutex_);
    zones_.emplace(node.ip, node);
    return true;
}

void NodeStore::AddZonesFromConfiguration() {
    // A copy: the configuration may be replaced while the zones are added.
    const std::vector<Json::Value> lines = Settings::Instance().client_configuration().area_lines;
    for (const Json::Value& line : lines) AddZone(line);
}

void NodeStore::ProbeZones() {
    ProbeJob job;
    job.kind = ProbeJob::kZones;
    {
        std::lock_guard lock(mutex_);
        // Zones are probed with id 0, and HandleProbeLatency matches them back by ip.
        for (const auto& [ip, zone] : zones_) job.targets.push_back({ip, 0});
    }
    // No zones means no thread.
    if (job.targets.empty()) return;
    StartProbe(std::move(job));
}

void NodeStore::SetZoneLatency(const std::string& ip, int32_t latency) {
    std::lock_guard lock(mutex_);
    auto zone = zones_.find(ip);
    if (zone != zones_.end()) zone->second.latency = latency;
}

bool NodeStore::GetBestZone(ZoneNode& best) const {
    std::lock_guard lock(mutex_);
    if (zones_.empty()) return false;
    ZoneNode chosen;
    // Only latencies strictly below kBestZoneCeiling can win, and a tie keeps the first in
    // iteration order. Example: latencies 40, 40 and 90 choose the first 40. When none is below
    // the ceiling, best becomes a default ZoneNode and true is still returned.
    int32_t best_latency = kBestZoneCeiling;
    for (const auto& [ip, zone] : zones_) {
        if (zone.latency < best_latency) {
            best_latency = zone.latency;
            chosen = zone;
        }
    }
    best = chosen;
    return true;
}

std::vector<ZoneNode> NodeStore::GetZones() const {
    std::lock_guard lock(mutex_);
    std::vector<ZoneNode> out;
    for (const auto& [ip, zone] : zones_) out.push_back(zone);
    return out;
}

void NodeStore::StartProbe(ProbeJob job) {
    EchoMeterFactory factory = MeterFactory();
    // Raised before the thread exists, so ProbeThreadsRunning counts it at once. std::thread
    // throws system_error when it cannot start a thread, and the catch puts the count back.
    ++g_probe_threads;
    try {
        // The job and the factory move into the detached thread, which owns them from then on; the
        // factory was copied out under the lock by MeterFactory.
        std::thread([job = std::move(job), factory = std::move(factory)] {
            RunGuarded("node probe", [&] { RunProbeJob(job, factory); });
            // Decremented once RunGuarded returns.
            --g_probe_threads;
        }).detach();
    } catch (const std::system_error&) {
        --g_probe_threads;
    }
}

// --- node lists --------------------------------------------------------------

const NodeStore::CachedNodeList* NodeStore::FindNodeListLocked(int32_t game_id,
                                                               int32_t area_id) const {
    // Linear scan; the caller must already hold mutex_.
    for (const CachedNodeList& entry : node_lists_) {
        if (entry.game_id == game_id && entry.area_id == area_id) return &entry;
    }
    return nullptr;
}

void NodeStore::StoreNodeList(int32_t game_id, int32_t area_id, const Json::Value& list) {
    std::lock_guard lock(mutex_);
    // An existing entry for this game and area is replaced in place; otherwise a new one is
    // appended.
    for (CachedNodeList& entry : node_lists_) {
        if (entry.game_id == game_id && entry.area_id == area_id) {
            entry.list = list;
            return;
        }
    }
    node_lists_.push_back({game_id, area_id, list});
}

bool NodeStore::HasNodeList(int32_t game_id, int32_t area_id) const {
    std::lock_guard lock(mutex_);
    const CachedNodeList* entry = FindNodeListLocked(game_id, area_id);
    // An entry that is not an array, or is an empty array, counts as absent, so RequestNodeList
    // asks the service again.
    return entry != nullptr && entry->list.isArray() && !entry->list.empty();
}

Json::Value NodeStore::GetNodeList(int32_t game_id, int32_t area_id) const {
    std::lock_guard lock(mutex_);
    const CachedNodeList* entry = FindNodeListLocked(game_id, area_id);
    // A missing or non-array entry gives an empty array, and ProbeNodeList then starts no probe.
    if (entry == nullptr || !entry->list.isArray()) return Json::Value(Json::arrayValue);
    return entry->list;
}

void NodeStore::RequestNodeList() {
    const GameArea area = CurrentArea();
    auto request = MakeServiceRequest(
        EventId::kNodeList, kNodeListPurpose, kNodeListPath,
        {{"server_id", std::to_string(area.area_id)}, {"game_id", std::to_string(area.game_id)}});
    if (HasNodeList(area.game_id, area.area_id)) {
        // Answered from the cache as the service would have: the argument
        // carries the answer's "ret", which the handler reads.
        request->argument = 0;
        request->succeeded = true;
        request->data = GetNodeList(area.game_id, area.area_id);
        // Posting the event sends a cached answer through HandleNodeList, the same path a service
        // answer takes.
        PostEvent(std::move(request));
        return;
    }
    StartRequest(std::move(request));
}

void NodeStore::ProbeNodeList() {
    const GameArea area = CurrentArea();
    const Json::Value list = GetNodeList(area.game_id, area.area_id);
    // One thread for the whole list: the echo engine keeps every request
    // outstanding at once, so a long list takes no longer than a short one.
    ProbeJob job;
    job.kind = ProbeJob::kNodes;
    // Elements without a text ip or an integer id are skipped, and the rest of the list is still
    // probed.
    for (const Json::Value& node : list) {
        if (const std::optional<ProbeTarget> target = NodeTarget(node)) {
            job.targets.push_back(*target);
        }
    }
    if (job.targets.empty()) return;
    StartProbe(std::move(job));
}

// --- smart line --------------------------------------------------------------

bool NodeStore::GetSmartLine(std::string& ip, int32_t& port, int32_t current_mode) {
    ZoneNode zone;
    // Without any zone there is no area to ask for, so no request is made.
    if (!GetBestZone(zone)) {
        LogToFile(kNoBestZoneText);
        return false;
    }
    const GameArea area = CurrentArea();
    const bool driver = current_mode == static_cast<int32_t>(AccelMode::kDriver);
    HTTPEvent_Zq answer(0, 1);
    answer.purpose = kSmartLinePurpose;
    answer.path = kSmartLinePath;
    answer.parameters = {{"area", zone.area},
                         {"server_id", std::to_string(area.area_id)},
                         {"sp_drive", driver ? "true" : "false"}};
    // CallService fills answer; when it returns false this function returns false without logging.
    if (!CallService(ServiceBaseAddress(), answer.path, answer.parameters, answer)) return false;

    // A non-zero argument is the service's refusal. Its message is logged behind the prefix, cut
    // by CutUtf8 to kRefusalBuffer - 1 bytes.
    if (answer.argument != 0) {
        const std::string text = kRefusalPrefix + answer.text;
        LogToFile(std::string(platform::CutUtf8(text, kRefusalBuffer - 1)));
        return false;
    }

    std::string node_ip;
    int32_t node_port = 0;
    bool alone = false;
    std::vector<ZoneNode> list;
    // jsoncpp's as* conversions throw on values they cannot convert, such as an object where a
    // string is expected, and any such answer is logged and rejected.
    try {
        const Json::Value& data = answer.data;
        node_ip = data["ip"].asString();
        node_port = data["port"].asInt();
        // is_alone counts only when it compares equal to 1.
        alone = data["is_alone"] == 1;
        for (const Json::Value& entry : data["list"]) {
            ZoneNode candidate;
            candidate.ip = entry["ip"].asString();
            candidate.area = entry["area"].asString();
            candidate.port = entry["port"].asInt();
            list.push_back(std::move(candidate));
        }
    } catch (const Json::Exception&) {
        LogToFile(kSmartLineExceptionText);
        return false;
    }
    {
        // The results are stored only after the whole answer has parsed, so a failure above leaves
        // the previous alone flag and candidates as they were.
        std::lock_guard lock(mutex_);
        alone_ = alone;
        candidates_ = std::move(list);
    }
    ip = std::move(node_ip);
    port = node_port;
    return true;
}

bool NodeStore::IsAlone() const {
    std::lock_guard lock(mutex_);
    return alone_;
}

void NodeStore::ClearCandidates() {
    std::lock_guard lock(mutex_);
    candidates_.clear();
}

void NodeStore::AddCandidate(const ZoneNode& candidate) {
    std::lock_guard lock(mutex_);
    candidates_.push_back(candidate);
}

std::vector<ZoneNode> NodeStore::GetCandidates() const {
    std::lock_guard lock(mutex_);
    return candidates_;
}

std::size_t NodeStore::CandidateCount() const {
    std::lock_guard lock(mutex_);
    return candidates_.size();
}

void NodeStore::SetSelectedIp(const std::string& ip) {
    std::lock_guard lock(mutex_);
    selected_ip_ = ip;
}

std::string NodeStore::GetSelectedIp() const {
    std::lock_guard lock(mutex_);
    return selected_ip_;
}

void NodeStore::AddToBlackList(const std::string& ip) {
    std::lock_guard lock(mutex_);
    black_list_.insert(ip);
}

bool NodeStore::IsBlackListed(const std::string& ip) const {
    std::lock_guard lock(mutex_);
    return black_list_.count(ip) != 0;
}

std::string NodeStore::ReplaceBlackListed(const std::string& ip, std::size_t min_length) const {
    // Each black-list check takes the lock on its own and GetCandidates returns a copy, so mutex_
    // is never held across the loop. The result is the first candidate that is neither
    // black-listed nor shorter than min_length; when none qualifies, the black-listed ip itself
    // comes back.
    if (!IsBlackListed(ip)) return ip;
    for (const ZoneNode& candidate : GetCandidates()) {
        if (IsBlackListed(candidate.ip) || candidate.ip.size() < min_length) {
            // Each skipped candidate is written to the console, including one skipped only for
            // being too short.
            platform::ConsoleWrite(candidate.ip + "  is in black list ! \n");
            continue;
        }
        return candidate.ip;
    }
    return ip;
}

// --- event handlers ----------------------------------------------------------

void NodeStore::HandleProbeLatency(const Event_Zq& event) {
    // Only a ProbeLatencyEvent carries kind and node_id; any other event is ignored.
    const auto* probe = dynamic_cast<const ProbeLatencyEvent*>(&event);
    if (probe == nullptr) return;
    if (probe->kind == ProbeJob::kZones) {
        // argument holds the latency, or kUnreachableLatency when the echo got no reply.
        SetZoneLatency(probe->text, probe->argument);
    } else if (probe->kind == ProbeJob::kNodes) {
        if (ViewInterface* view = View()) view->UpdateNodeDelay(probe->argument, probe->node_id);
    }
}

void NodeStore::HandleNodeList(const Event_Zq& event) {
    // The area the request was for: the user may have picked another one
    // while it was under way.
    GameArea area;
    const auto* request = dynamic_cast<const HTTPEvent_Zq*>(&event);
    bool named = false;
    if (request != nullptr) {
        const auto game = request->parameters.find("game_id");
        const auto server = request->parameters.find("server_id");
        // Both parameters must be present and parse as whole decimals. Otherwise the currently
        // selected area is used, which may differ from the one requested.
        named = game != request->parameters.end() && server != request->parameters.end() &&
                ParseDecimal(game->second, area.game_id) &&
                ParseDecimal(server->second, area.area_id);
    }
    if (!named) area = CurrentArea();

    // A non-zero argument is a failed request: nothing is stored and the view is not filled.
    if (event.argument != 0) {
        LogFormatToFile(kNodeListFailedFormat, area.area_id);
        return;
    }
    // Stored before the view is filled. When the list is a non-empty array, the next
    // RequestNodeList for this area is answered from the cache.
    StoreNodeList(area.game_id, area.area_id, event.data);
    if (ViewInterface* view = View()) view->FillNodeTable(json::Compact(event.data));
}

// Also clears both installed callbacks. Until they are set again, CurrentArea gives a default
// GameArea and probes measure with ICMP meters.
void NodeStore::Reset() {
    std::lock_guard lock(mutex_);
    zones_.clear();
    candidates_.clear();
    selected_ip_.clear();
    black_list_.clear();
    node_lists_.clear();
    alone_ = false;
    area_source_ = nullptr;
    meter_factory_ = nullptr;
}

}  // namespace orvane
