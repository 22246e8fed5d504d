// The IKEv2 and PPTP dials the helper makes for its callers. Each runs in the
// dial backend the client itself would use as root, with a private folder of
// its own; the backend's threads report through a queue that the serving
// thread empties when its eventfd wakes it.
#include <errno.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "netd/netd_server.h"
#include "platform/dialer_pptp.h"
#include "platform/dialer_strongswan.h"
#include "platform/files.h"
#include "platform/process_record.h"
#include "platform/remote_access.h"
#include "platform/tun_device.h"

namespace orvane::netd {
namespace {

using platform::NetdAnswer;

// One dial per caller: the client runs one tunnel at a time.
constexpr std::size_t kMaxDials = 1;
// Every dial uses this one connection id, since each Dial owns its own backend and runs a single
// connection.
constexpr platform::RasConnection kDialConnection = 1;
constexpr const char* kDialFolderPrefix = "dial-";
constexpr const char* kIkeFolder = "strongswan";
// Limits per caller: at most 16 trusted authorities, each at most 16 KiB of PEM text.
constexpr std::size_t kMaxAuthorities = 16;
constexpr std::size_t kMaxAuthorityText = 16 * 1024;
constexpr const char* kBeginCertificate = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEndCertificate = "-----END CERTIFICATE-----";

// Why the request cannot be dialled (EINVAL), or null.
const char* DialRefusal(const platform::NetdRequest& request) {
    // Checks run in order and the first failure is returned. For example, a PPTP request with
    // encryption 4 passes the shared checks, then fails at the range check below.
    if (request.kind != "ikev2" && request.kind != "pptp") return "kind is neither ikev2 nor pptp";
    if (!platform::ParseNetdAddress(request.node)) return "node is not an IPv4 address";
    if (!platform::NetdAccountText(request.user))
        return "user empty, too long or with a control character";
    if (!platform::NetdAccountText(request.password)) {
        return "password empty, too long or with a control character";
    }
    if (request.kind == "ikev2") {
        if (!request.entry.empty() || request.encryption || request.compression ||
            request.excluded) {
            return "an IKEv2 dial takes no entry values";
        }
        return nullptr;
    }
    // pppd's interface: the name pppd is told to take.
    if (!AllowedTunName(request.entry) && request.entry != platform::kDialEntryName) {
        return "entry name not allowed";
    }
    // Optional values are checked only when present: encryption 0 to 3, compression 0 or 1,
    // excluded protocols up to 0xFFFF.
    if (request.encryption && *request.encryption > 3) return "encryption out of range";
    if (request.compression && *request.compression > 1) return "compression out of range";
    if (request.excluded && *request.excluded > 0xFFFF) return "excluded out of range";
    return nullptr;
}

// Values the request left out are not written into the entry at all.
platform::PhonebookEntry PptpEntry(const platform::NetdRequest& request) {
    platform::PhonebookEntry entry;
    entry.name = request.entry;
    entry.values["VpnStrategy"] = std::to_string(platform::kVpnStrategyPptp);
    if (request.encryption) entry.values["DataEncryption"] = std::to_string(*request.encryption);
    if (request.compression) {
        entry.values["IpHeaderCompression"] = std::to_string(*request.compression);
    }
    if (request.excluded) entry.values["ExcludedProtocols"] = std::to_string(*request.excluded);
    return entry;
}

Json::Value DialEventMessage(uint32_t handle, const char* kind) {
    Json::Value event(Json::objectValue);
    event["event"] = "dial";
    event["handle"] = handle;
    event["kind"] = kind;
    return event;
}

// One PEM certificate block and nothing else, as lines; its text, or empty.
std::string CertificateText(const std::vector<std::string>& lines) {
    // At least three lines are needed, so the block has one or more body lines between the
    // markers. For example, {BEGIN, "QUJD", END} gives "BEGIN\nQUJD\nEND\n".
    if (lines.size() < 3 || lines.front() != kBeginCertificate || lines.back() != kEndCertificate) {
        return {};
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Only body lines are checked. Each must be non-empty and hold only base64 characters.
        if (i > 0 && i + 1 < lines.size()) {
            const bool base64 = !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/' || c == '=';
            });
            if (!base64) return {};
        }
        text += line + "\n";
        // The size is checked after each line, so a block that passes 16384 bytes at any point is
        // refused as a whole.
        if (text.size() > kMaxAuthorityText) return {};
    }
    return text;
}

// Exactly 64 lower-case hex digits, so upper case is refused. The fingerprint later becomes a file
// name, and this limits which characters reach that path.
bool Fingerprint(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The authorities a caller's IKEv2 dial trusts: those the helper's program
// folder holds (root's) and those the caller placed, one file each.
bool WriteAuthorities(const std::string& program_folder,
                      const std::map<std::string, std::string>& placed, const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    const std::string shipped = program_folder + "/" + kIkeFolder + "/x509ca";
    // Copy failures and a missing folder of shipped authorities are not treated as failures. An
    // iterator built with an error is already at its end.
    for (const auto& entry : std::filesystem::directory_iterator(shipped, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::filesystem::copy_file(entry.path(), folder + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    // The caller's files are written after the shipped ones, so a placed file with the same name
    // replaces the copied one. Any failed write fails the whole dial.
    for (const auto& [fingerprint, text] : placed) {
        if (!platform::WriteFileAtomic(folder + "/" + fingerprint + ".pem", text, 0600)) {
            return false;
        }
    }
    return true;
}

void RemoveFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// The lock covers only the queue. The wake-up is written after it is released, so the serving
// thread is not woken while the lock is still held.
void Server::DialEvents::Push(const DialEvent& event) {
    {
        std::lock_guard lock(mutex);
        queue.push_back(event);
    }
    const uint64_t one = 1;
    // Several pushes may lead to a single wake-up. That is enough, because DeliverDialEvents takes
    // the whole queue at once.
    if (wake_fd >= 0) (void)!write(wake_fd, &one, sizeof(one));
}

Json::Value Server::TrustAuthority(Connection& connection, const platform::NetdRequest& request) {
    if (!Fingerprint(request.fingerprint)) {
        return NetdAnswer(request.id, EINVAL, "fingerprint is not 64 lower-case hex digits");
    }
    const auto lines = request.lists.find("pem");
    const std::string text =
        lines == request.lists.end() ? std::string() : CertificateText(lines->second);
    if (text.empty()) return NetdAnswer(request.id, EINVAL, "pem is not one certificate block");
    // Replacing a fingerprint the caller already trusts does not count toward the limit. Only a
    // new fingerprint at 16 entries gets E2BIG.
    auto found = connection.authorities.find(request.fingerprint);
    if (found == connection.authorities.end() && connection.authorities.size() >= kMaxAuthorities) {
        return NetdAnswer(request.id, E2BIG, "too many authorities");
    }
    // added is false only when the same fingerprint is sent again with identical text.
    const bool added = found == connection.authorities.end() || found->second != text;
    connection.authorities[request.fingerprint] = text;
    Json::Value answer = NetdAnswer(request.id, 0);
    answer["result"]["added"] = added;
    return answer;
}

// Each refusal returns before anything is created. After the folder exists, every failure path
// removes it again.
Json::Value Server::StartDial(Connection& connection, const platform::NetdRequest& request) {
    if (const char* why = DialRefusal(request)) return NetdAnswer(request.id, EINVAL, why);
    if (connection.dials.size() >= kMaxDials) {
        return NetdAnswer(request.id, EBUSY, "a dial of this caller runs already");
    }
    // pppd is told to take the entry name as its device, so an existing device with that name is
    // refused up front.
    if (request.kind == "pptp" && platform::InterfaceExists(request.entry)) {
        return NetdAnswer(request.id, EEXIST, "a device of that name exists already");
    }
    Dial dial;
    // Dials and driver programs draw from the same counter. Zero is skipped on wrap-around, so a
    // handle is never 0.
    dial.handle = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    dial.kind = request.kind;
    dial.folder = folder_ + "/" + kDialFolderPrefix + std::to_string(dial.handle);
    // A folder left with this name is cleared first, so mkdir can succeed and no old contents
    // carry over into the new dial.
    RemoveFolder(dial.folder);
    if (mkdir(dial.folder.c_str(), 0700) != 0) {
        return NetdAnswer(request.id, errno, "cannot make the dial's folder");
    }
    platform::DialerSettings settings;
    settings.ike_config_folder = dial.folder + "/ike";
    settings.runtime_folder = dial.folder;
    if (request.kind == "ikev2" &&
        !WriteAuthorities(options_.program_folder, connection.authorities,
                          settings.ike_config_folder + "/x509ca")) {
        RemoveFolder(dial.folder);
        return NetdAnswer(request.id, EIO, "cannot place the dial's authorities");
    }
    platform::PhonebookEntry entry;
    if (request.kind == "ikev2") {
        auto backend = std::make_unique<platform::StrongSwanDialBackend>();
        backend->UseSettings(settings);
        entry.name = platform::kDialEntryName;
        dial.backend = std::move(backend);
    } else {
        auto backend = std::make_unique<platform::PptpDialBackend>();
        backend->UseSettings(settings);
        entry = PptpEntry(request);
        dial.device = request.entry;
        dial.backend = std::move(backend);
    }
    platform::RasDialParams params;
    params.entry = entry.name;
    params.phone_number = request.node;
    params.user = request.user;
    params.password = request.password;
    // The callbacks capture the caller's serial, the handle and a weak pointer rather than the
    // Connection. Events for a caller or queue that is gone are then dropped, not pushed into
    // freed memory.
    const uint64_t caller = connection.serial;
    const uint32_t handle = dial.handle;
    std::weak_ptr<DialEvents> events = dial_events_;
    const uint32_t error = dial.backend->Dial(
        entry, params, kDialConnection,
        [events, caller, handle](platform::RasConnection, uint32_t state, uint32_t error) {
            if (auto queue = events.lock()) queue->Push({caller, handle, state, error, false});
        });
    // The copy of the password in params is zeroed as soon as Dial has taken it.
    std::fill(params.password.begin(), params.password.end(), '\0');
    // On failure the backend is released before the folder is removed. The RAS error code is
    // returned beside its text.
    if (error != platform::kRasOk) {
        dial.backend.reset();
        RemoveFolder(dial.folder);
        Json::Value answer = NetdAnswer(request.id, EIO, platform::RasErrorText(error));
        answer["result"]["ras_error"] = error;
        return answer;
    }
    // The disconnect callback is set only after a successful Dial. Its event carries ended=true
    // and zero state and error.
    dial.backend->NotifyOnDisconnect(kDialConnection, [events, caller, handle] {
        if (auto queue = events.lock()) queue->Push({caller, handle, 0, 0, true});
    });
    connection.dials.push_back(std::move(dial));
    Say("uid " + std::to_string(connection.uid) + " dials " + request.kind + " to " + request.node);
    Json::Value answer = NetdAnswer(request.id, 0);
    answer["result"]["handle"] = handle;
    return answer;
}

// A handle that does not belong to this caller answers ESRCH, even if another caller owns it.
Json::Value Server::StopDial(Connection& connection, const platform::NetdRequest& request) {
    auto found = std::find_if(connection.dials.begin(), connection.dials.end(),
                              [&](const Dial& d) { return d.handle == request.handle; });
    if (found == connection.dials.end()) {
        return NetdAnswer(request.id, ESRCH, "no such dial of this caller");
    }
    EndDial(*found);
    connection.dials.erase(found);
    return NetdAnswer(request.id, 0);
}

// The folder is removed even when no backend is left.
void Server::EndDial(Dial& dial) {
    if (dial.backend) {
        // Waits until charon or pppd, their device and secrets are gone.
        dial.backend->HangUp(kDialConnection);
        dial.backend.reset();
    }
    RemoveFolder(dial.folder);
}

void Server::DeliverDialEvents() {
    uint64_t ignored = 0;
    (void)!read(dial_events_->wake_fd, &ignored, sizeof(ignored));
    // The queue is swapped out under the lock, so backend threads can keep pushing while messages
    // are sent below.
    std::deque<DialEvent> events;
    {
        std::lock_guard lock(dial_events_->mutex);
        events.swap(dial_events_->queue);
    }
    for (const DialEvent& event : events) {
        // Connections are found by serial, because an event carries only the serial captured when
        // the dial started.
        auto caller = std::find_if(connections_.begin(), connections_.end(), [&](const auto& item) {
            return item.second.serial == event.caller;
        });
        // A caller that went has had its dials ended with it.
        if (caller == connections_.end()) continue;
        Connection& connection = caller->second;
        auto dial = std::find_if(connection.dials.begin(), connection.dials.end(),
                                 [&](const Dial& d) { return d.handle == event.handle; });
        if (dial == connection.dials.end()) continue;
        if (event.ended) {
            SendMessageTo(connection.fd, DialEventMessage(dial->handle, "ended"));
            Say("uid " + std::to_string(connection.uid) + ": " + dial->kind + " dial ended");
            EndDial(*dial);
            connection.dials.erase(dial);
            continue;
        }
        Json::Value message = DialEventMessage(dial->handle, "state");
        message["state"] = event.state;
        message["error"] = event.error;
        // Only a successful connect adds the device. For IKEv2 the name comes from the backend at
        // this moment, and for PPTP it is the entry name set at start.
        if (event.state == platform::kRasConnected && event.error == platform::kRasOk) {
            // Routes may go through the tunnel's device from now on, by the
            // index it has now.
            if (dial->kind == "ikev2") {
                // This cast relies on StartDial giving every "ikev2" dial a StrongSwanDialBackend.
                dial->device = static_cast<platform::StrongSwanDialBackend*>(dial->backend.get())
                                   ->TunnelDevice();
            }
            // if_nametoindex gives 0 for a device that does not exist. In that case the message
            // goes out without device and ifindex.
            dial->if_index = dial->device.empty() ? 0 : if_nametoindex(dial->device.c_str());
            if (dial->if_index != 0) {
                message["device"] = dial->device;
                message["ifindex"] = dial->if_index;
            }
        }
        SendMessageTo(connection.fd, message);
    }
}

void Server::EndLeftoverDials() {
    // charon and pppd of a crashed run: each folder's process records name
    // them (a reused pid is left alone), then the folder goes.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder_, error)) {
        const std::string name = item.path().filename().string();
        // Only directories whose names start with "dial-" are touched.
        if (name.rfind(kDialFolderPrefix, 0) != 0 || !item.is_directory(error)) continue;
        for (auto it = std::filesystem::recursive_directory_iterator(item.path(), error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            // Entries down to depth 3 below the dial folder are examined, and directories at depth
            // 3 are not entered.
            if (it.depth() > 2) it.disable_recursion_pending();
            if (it->path().extension() == ".record" && it->is_regular_file(error)) {
                if (platform::EndRecordedProcess(it->path().string())) {
                    Say("ended a left-over tunnel program of " + name);
                }
            }
        }
        // The folder is removed even when the walk stopped early on an error.
        RemoveFolder(item.path().string());
    }
}

}  // namespace orvane::netd
