/*
 * Speaks strongSwan's VICI protocol to a charon daemon started privately for one IKEv2 connection,
 * and runs that connection. ViciSection trees become length-prefixed bytes through EncodeInto and
 * are parsed back by ViciReader; EncodeViciPacket adds the outer frame. CharonSettings,
 * IkeConnectionMessage and EapSecretMessage supply the configuration, and ClassifyCharonLog turns
 * charon's log lines into dial states or errors. A Session owns one dial: its worker thread starts
 * charon in a fresh private folder, connects to the VICI socket, loads authorities, the secret and
 * the connection, initiates it, finds the tun device and then watches it, while Stop on another
 * thread takes everything down. The backend holds at most one session under its mutex, and Dial
 * stops the previous session before starting a new one.
 */
#include "platform/dialer_strongswan.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_record.h"
#include "platform/route_socket.h"
#include "platform/tun_device.h"

namespace orvane::platform {

// --- VICI messages -------------------------------------------------------------

namespace {

// Type byte that opens each element; the name and/or value encoded by AppendName and AppendValue
// follow it.
enum ViciElement : uint8_t {
    kSectionStart = 1,
    kSectionEnd = 2,
    kKeyValue = 3,
    kListStart = 4,
    kListItem = 5,
    kListEnd = 6,
};

// A name is one length byte followed by its bytes, so 1 to 255 bytes are accepted: "version"
// becomes 0x07 and then 7 bytes.
bool AppendName(std::string& out, std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    out.push_back(static_cast<char>(name.size()));
    out.append(name);
    return true;
}

// The length takes two bytes, big-endian, capping a value at 65535 bytes: a value of 300 bytes is
// prefixed 0x01 0x2C.
bool AppendValue(std::string& out, std::string_view value) {
    if (value.size() > 65535) return false;
    out.push_back(static_cast<char>((value.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(value.size() & 0xff));
    out.append(value);
    return true;
}

// Writes entries in insertion order and recurses into nested sections. It fails on any name or
// value out of range, and out may then hold partial bytes, which EncodeViciMessage discards.
bool EncodeInto(const ViciSection& section, std::string& out) {
    for (const ViciSection::Entry& entry : section.entries()) {
        switch (entry.kind) {
            case ViciSection::Entry::Kind::kValue:
                out.push_back(static_cast<char>(kKeyValue));
                if (!AppendName(out, entry.name) || !AppendValue(out, entry.value)) return false;
                break;
            case ViciSection::Entry::Kind::kList:
                out.push_back(static_cast<char>(kListStart));
                if (!AppendName(out, entry.name)) return false;
                for (const std::string& item : entry.items) {
                    out.push_back(static_cast<char>(kListItem));
                    if (!AppendValue(out, item)) return false;
                }
                out.push_back(static_cast<char>(kListEnd));
                break;
            case ViciSection::Entry::Kind::kSection:
                out.push_back(static_cast<char>(kSectionStart));
                // A section entry must hold exactly one nested section, which is what
                // ViciSection::Add always creates.
                if (!AppendName(out, entry.name) || entry.section.size() != 1 ||
                    !EncodeInto(entry.section.front(), out)) {
                    return false;
                }
                out.push_back(static_cast<char>(kSectionEnd));
                break;
        }
    }
    return true;
}

// Reads elements from bytes at pos into section until a section end (nested)
// or the end of the bytes (top level).
class ViciReader {
  public:
    // bytes_ is only a view, so the caller's buffer must outlive the reader.
    explicit ViciReader(std::string_view bytes) : bytes_(bytes) {}

    // At top level this succeeds only when the bytes run out with no stray section end. A nested
    // call succeeds only when it reads its own section end. Any unknown type byte or truncated
    // element fails the whole read.
    bool ReadSection(ViciSection& section, bool nested) {
        while (pos_ < bytes_.size()) {
            const auto type = static_cast<uint8_t>(bytes_[pos_++]);
            std::string name;
            std::string value;
            switch (type) {
                case kSectionStart:
                    // Nesting is capped at 64 so that deep input cannot exhaust the stack through
                    // recursion.
                    if (!ReadName(name) || ++depth_ > 64) return false;
                    if (!ReadSection(section.Add(std::move(name)), true)) return false;
                    --depth_;
                    break;
                case kSectionEnd:
                    return nested;
                case kKeyValue:
                    if (!ReadName(name) || !ReadValue(value)) return false;
                    // Set appends rather than replaces, so a repeated key is kept twice and
                    // lookups find the first occurrence.
                    section.Set(std::move(name), std::move(value));
                    break;
                case kListStart: {
                    if (!ReadName(name)) return false;
                    std::vector<std::string> items;
                    for (;;) {
                        // A list must be closed by a list end before the bytes run out; only list
                        // items may appear inside it.
                        if (pos_ >= bytes_.size()) return false;
                        const auto item_type = static_cast<uint8_t>(bytes_[pos_++]);
                        if (item_type == kListEnd) break;
                        if (item_type != kListItem || !ReadValue(value)) return false;
                        items.push_back(std::move(value));
                    }
                    section.SetList(std::move(name), std::move(items));
                    break;
                }
                default:
                    return false;
            }
        }
        return !nested;
    }

  private:
    bool ReadName(std::string& name) {
        if (pos_ >= bytes_.size()) return false;
        // A name length byte of 0x05 needs at least 5 more bytes. The check subtracts rather than
        // adds, so it cannot overflow.
        const std::size_t length = static_cast<uint8_t>(bytes_[pos_++]);
        if (bytes_.size() - pos_ < length) return false;
        name.assign(bytes_.substr(pos_, length));
        pos_ += length;
        return true;
    }
    bool ReadValue(std::string& value) {
        // A 2-byte big-endian length is read first: bytes 0x00 0x0A announce a 10-byte value.
        if (bytes_.size() - pos_ < 2) return false;
        const std::size_t length =
            (static_cast<std::size_t>(static_cast<uint8_t>(bytes_[pos_])) << 8) |
            static_cast<uint8_t>(bytes_[pos_ + 1]);
        pos_ += 2;
        if (bytes_.size() - pos_ < length) return false;
        value.assign(bytes_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// Existing entries of the same name are not replaced; Value returns the earliest one.
void ViciSection::Set(std::string name, std::string value) {
    Entry entry;
    entry.kind = Entry::Kind::kValue;
    entry.name = std::move(name);
    entry.value = std::move(value);
    entries_.push_back(std::move(entry));
}

void ViciSection::SetList(std::string name, std::vector<std::string> items) {
    Entry entry;
    entry.kind = Entry::Kind::kList;
    entry.name = std::move(name);
    entry.items = std::move(items);
    entries_.push_back(std::move(entry));
}

// Returns the new, empty nested section so that callers fill it in place, as IkeConnectionMessage
// does.
ViciSection& ViciSection::Add(std::string name) {
    Entry entry;
    entry.kind = Entry::Kind::kSection;
    entry.name = std::move(name);
    entry.section.emplace_back();
    entries_.push_back(std::move(entry));
    return entries_.back().section.front();
}

// Linear scan that matches both kind and name, so a name used only for a list or a section yields
// nullptr here.
const std::string* ViciSection::Value(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.kind == Entry::Kind::kValue && entry.name == name) return &entry.value;
    }
    return nullptr;
}

const std::vector<std::string>* ViciSection::List(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.kind == Entry::Kind::kList && entry.name == name) return &entry.items;
    }
    return nullptr;
}

const ViciSection* ViciSection::Section(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.kind == Entry::Kind::kSection && entry.name == name)
            return &entry.section.front();
    }
    return nullptr;
}

// nullopt when any name is empty or over 255 bytes, or any value is over 65535 bytes.
std::optional<std::string> EncodeViciMessage(const ViciSection& message) {
    std::string out;
    if (!EncodeInto(message, out)) return std::nullopt;
    return out;
}

// The whole buffer must decode as one top-level section. A truncated element, an unknown type or
// an unmatched section end all yield nullopt.
std::optional<ViciSection> DecodeViciMessage(std::string_view bytes) {
    ViciSection section;
    ViciReader reader(bytes);
    if (!reader.ReadSection(section, false)) return std::nullopt;
    return section;
}

// Frame: a 4-byte big-endian payload length, then the type byte, then for named types a
// name-length byte and the name, then the body. A named packet "version" with a 10-byte body has a
// payload of 1+1+7+10 = 19 bytes and the header 00 00 00 13.
std::string EncodeViciPacket(ViciPacketType type, std::string_view name, std::string_view body) {
    std::string payload;
    payload.push_back(static_cast<char>(type));
    if (IsNamedPacket(type)) {
        payload.push_back(static_cast<char>(name.size() & 0xff));
        payload.append(name.substr(0, 255));
    }
    payload.append(body);
    const auto length = static_cast<uint32_t>(payload.size());
    std::string out;
    out.push_back(static_cast<char>((length >> 24) & 0xff));
    out.push_back(static_cast<char>((length >> 16) & 0xff));
    out.push_back(static_cast<char>((length >> 8) & 0xff));
    out.push_back(static_cast<char>(length & 0xff));
    return out + payload;
}

// --- charon's configuration ------------------------------------------------------

const std::vector<std::string>& CharonPlugins() {
    // CharonSettings loads exactly these plugins, and CheckSoftware requires each one's library
    // file to exist.
    static const std::vector<std::string> plugins = {
        "random",          "nonce",          "openssl",        "pem",  "pkcs1",
        "pkcs8",           "x509",           "constraints",    "kdf",  "pubkey",
        "kernel-libipsec", "kernel-netlink", "socket-default", "vici", "eap-identity",
        "eap-mschapv2",
    };
    return plugins;
}

// The run folder is given a trailing slash only when it lacks one: "/run" becomes "/run/", while
// "/run/" stays as it is.
std::string CharonSettings(const CharonPaths& paths) {
    std::string load;
    // Joins the plugin names with single spaces for charon's load line.
    for (const std::string& plugin : CharonPlugins()) load += (load.empty() ? "" : " ") + plugin;
    const std::string run = paths.run_folder.empty() || paths.run_folder.back() != '/'
                                ? paths.run_folder + "/"
                                : paths.run_folder;
    // Random IKE ports leave UDP 500 and 4500 to a strongSwan the user runs.
    // The routes kernel-libipsec installs for the child SA (the halves of the
    // default route) land in a table of our own, and its rule only applies to
    // packets with a mark nothing sets: the tunnel never takes over the
    // default route.
    return "# The product's own charon, for one IKEv2 connection.\n"
           "charon {\n"
           "    port = 0\n"
           "    port_nat_t = 0\n"
           "    install_routes = no\n"
           "    install_virtual_ip = yes\n"
           "    routing_table = " +
           std::to_string(kCharonRoutingTable) +
           "\n"
           "    routing_table_prio = " +
           std::to_string(kCharonRoutingTable) +
           "\n"
           "    load_modular = no\n"
           "    load = " +
           load +
           "\n"
           "    filelog {\n"
           "        stderr {\n"
           "            default = 1\n"
           "        }\n"
           "    }\n"
           "    plugins {\n"
           "        kernel-netlink {\n"
           "            fwmark = " +
           std::to_string(kCharonRoutingMark) +
           "\n"
           "        }\n"
           "        vici {\n"
           "            socket = unix://" +
           run + paths.vici_socket_name +
           "\n"
           "        }\n"
           "    }\n"
           "}\n";
}

// One IKEv2 connection, named kIkeConnectionName, that asks for a virtual IPv4 address and forces
// UDP encapsulation. The client proves itself by EAP-MSCHAPv2 and the gateway by public key.
// start_action none leaves bringing it up to BringUp's explicit initiate.
ViciSection IkeConnectionMessage(const IkeDialConfig& config) {
    ViciSection message;
    ViciSection& connection = message.Add(kIkeConnectionName);
    connection.Set("version", "2");
    connection.SetList("remote_addrs", {config.node});
    connection.SetList("vips", {"0.0.0.0"});
    connection.Set("encap", "yes");
    connection.Set("dpd_delay", "30s");
    ViciSection& local = connection.Add("local");
    local.Set("auth", "eap-mschapv2");
    local.Set("eap_id", config.user);
    ViciSection& remote = connection.Add("remote");
    remote.Set("auth", "pubkey");
    // The gateway's certificate must name the address dialled.
    remote.Set("id", config.node);
    // The child SA has the same name as the IKE SA; initiate and terminate refer to both by this
    // one name.
    ViciSection& child = connection.Add("children").Add(kIkeConnectionName);
    child.SetList("remote_ts", {"0.0.0.0/0"});
    child.Set("start_action", "none");
    child.Set("dpd_action", "clear");
    return message;
}

// The secret's owner is the same user that IkeConnectionMessage sets as eap_id, which lets charon
// match the secret to the connection. The password is copied into the message.
ViciSection EapSecretMessage(const std::string& user, const std::string& password) {
    ViciSection message;
    message.Set("id", "pellix_jsq-eap");
    message.Set("type", "EAP");
    message.Set("data", password);
    message.SetList("owners", {user});
    return message;
}

// --- charon's progress --------------------------------------------------------------

IkeLogMeaning ClassifyCharonLog(std::string_view line) {
    // A rule gives either a dial state (error 0) or an error that ends the dial.
    struct Rule {
        const char* text;
        uint32_t state;
        uint32_t error;
    };
    // First match wins; states are the dial's steps, errors end it.
    static constexpr Rule kRules[] = {
        {"initiating IKE_SA", 2, 0},
        {"parsed IKE_SA_INIT response", 3, 0},
        {"server requested EAP_", 5, 0},
        {"giving up after", 0, kRasErrorNoAnswer},
        {"no trusted ", 0, kRasErrorServerCertificate},
        {"no issuer certificate found", 0, kRasErrorServerCertificate},
        {"constraint check failed", 0, kRasErrorServerCertificate},
        {"EAP-MS-CHAPv2 failed", 0, kRasErrorAuthenticationFailure},
        {"EAP authentication failed", 0, kRasErrorAuthenticationFailure},
        {"received AUTHENTICATION_FAILED notify error", 0, kRasErrorAuthenticationFailure},
        {"received NO_PROPOSAL_CHOSEN", 0, kRasErrorUnrecognizedResponse},
        {"received TS_UNACCEPTABLE", 0, kRasErrorUnrecognizedResponse},
        {"received INTERNAL_ADDRESS_FAILURE", 0, kRasErrorUnrecognizedResponse},
    };
    // Plain substring match: a line containing "giving up after 5 retransmits" yields has_state
    // false and error kRasErrorNoAnswer. A line matching no rule yields a default IkeLogMeaning.
    for (const Rule& rule : kRules) {
        if (line.find(rule.text) == std::string_view::npos) continue;
        IkeLogMeaning meaning;
        meaning.state = rule.state;
        // Only error-free rules carry a state, so state 0 on an error rule is never reported.
        meaning.has_state = rule.error == 0;
        meaning.error = rule.error;
        return meaning;
    }
    return {};
}

// Returns the trimmed rest of the first line that starts with "iff:": "iff:\ttun0\r\n" gives
// "tun0". The result is empty when no line has that prefix.
std::string TunNameFromFdinfo(std::string_view fdinfo) {
    std::size_t start = 0;
    while (start < fdinfo.size()) {
        std::size_t end = fdinfo.find('\n', start);
        if (end == std::string_view::npos) end = fdinfo.size();
        std::string_view line = fdinfo.substr(start, end - start);
        if (line.substr(0, 4) == "iff:") {
            line.remove_prefix(4);
            while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
                line.remove_prefix(1);
            while (!line.empty() &&
                   (line.back() == '\t' || line.back() == ' ' || line.back() == '\r')) {
                line.remove_suffix(1);
            }
            return std::string(line);
        }
        start = end + 1;
    }
    return {};
}

// --- talking to charon -----------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// These files all live in the session's private folder, which charon sees as /run.
constexpr const char* kCharonSettingsFile = "strongswan.conf";
constexpr const char* kCharonLogFile = "charon.log";
constexpr const char* kCharonRecordFile = "charon.record";
// How long ConnectVici waits for charon's VICI socket to accept a connection.
constexpr auto kCharonStartLimit = 10s;
// Sent to charon as the terminate command's timeout, in milliseconds.
constexpr int kTerminateTimeoutMs = 2000;



// A command answer counts only when its "success" value is exactly "yes"; a missing answer or any
// other value is failure.
bool Succeeded(const std::optional<ViciSection>& answer) {
    if (!answer) return false;
    const std::string* success = answer->Value("success");
    return success != nullptr && *success == "yes";
}

// The tun device the process holds open, empty when none.
std::string TunOfProcess(pid_t pid) {
    // Scans the process's descriptors for one linked to /dev/net/tun and reads the interface name
    // from its fdinfo; the first named one wins.
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = opendir((base + "/fd").c_str());
    if (fds == nullptr) return {};
    std::string name;
    while (const dirent* entry = readdir(fds)) {
        // Only numeric entries are descriptors; this skips "." and "..".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char target[64];
        const std::string link = base + "/fd/" + entry->d_name;
        // readlink does not terminate the string, so n bounds the comparison. A link longer than
        // 63 bytes is cut short and then cannot match.
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != "/dev/net/tun")
            continue;
        std::string fdinfo;
        if (!ReadFilePrefix(base + "/fdinfo/" + entry->d_name, 4096, fdinfo)) continue;
        name = TunNameFromFdinfo(fdinfo);
        if (!name.empty()) break;
    }
    closedir(fds);
    return name;
}

// Makes the folder 0700, owned by us; an existing one is emptied first.
bool FreshPrivateFolder(const std::string& folder) {
    // Errors from the removal are ignored because mkdir then fails if anything is left. The lstat
    // checks reject a symlink, another owner, or group and other permission bits.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (mkdir(folder.c_str(), 0700) != 0) return false;
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// explicit_bzero keeps the overwrite from being optimised away before clear releases the length.
void Wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

// --- one connection ------------------------------------------------------------------------

class StrongSwanDialBackend::Session {
  public:
    // kDialling moves to kConnected when BringUp succeeds and to kEnded from either; kEnded is
    // final.
    enum class Phase { kDialling, kConnected, kEnded };

    // folder_ is computed from settings_, which works because settings_ is declared before
    // folder_.
    Session(StrongSwanDialBackend::Software software, DialerSettings settings, IkeDialConfig config,
            std::string password, RasConnection connection, RasDialCallback callback)
        : connection_(connection),
          software_(std::move(software)),
          settings_(std::move(settings)),
          config_(std::move(config)),
          password_(std::move(password)),
          callback_(std::move(callback)),
          folder_(StrongSwanDialBackend::PrivateFolder(settings_)) {}

    // Covers a session that ended before BringUp reached load-shared and wiped the password.
    ~Session() { Wipe(password_); }

    RasConnection connection() const { return connection_; }

    // The worker keeps the session alive for as long as it runs.
    static void Start(const std::shared_ptr<Session>& session) {
        // The thread holds its own shared_ptr, so the session lives until Run returns even after
        // the backend drops it.
        session->worker_ = std::thread([session] { session->Run(); });
    }

    // Any thread but the worker's: takes everything down and waits for it.
    void Stop() {
        // Order matters. stopping_ first silences the worker's callbacks, a graceful terminate
        // only while charon is connected, then the socket shutdown wakes a worker blocked in Read
        // or Command. Charon is ended before the join so the worker cannot wait on it.
        stopping_ = true;
        if (phase() == Phase::kConnected) Terminate();
        {
            std::lock_guard lock(mutex_);
            if (vici_fd_ >= 0) shutdown(vici_fd_, SHUT_RDWR);
        }
        EndCharon();
        if (worker_.joinable()) {
            // A Stop reached on the worker thread cannot join itself; the detached thread stays
            // valid through its own shared_ptr.
            if (worker_.get_id() == std::this_thread::get_id()) {
                worker_.detach();
            } else {
                worker_.join();
            }
        }
        // CleanUp runs once, whichever of Stop and the worker gets there first.
        CleanUp();
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::kEnded;
        }
        // Disconnect callbacks fire at most once, guarded by disconnected_.
        FireDisconnect();
    }

    Phase phase() {
        std::lock_guard lock(mutex_);
        return phase_;
    }
    uint32_t last_state() {
        std::lock_guard lock(mutex_);
        return last_state_;
    }
    std::string tun() {
        std::lock_guard lock(mutex_);
        // The device name is visible only while connected, even though tun_ keeps it after the end
        // for CleanUp.
        return phase_ == Phase::kConnected ? tun_ : std::string();
    }

    // True when the callback was kept; false when the connection is gone.
    bool AddDisconnectCallback(RasDisconnectCallback callback) {
        std::lock_guard lock(mutex_);
        if (disconnected_) return false;
        on_disconnect_.push_back(std::move(callback));
        return true;
    }

  private:
    std::string File(const char* name) const { return JoinPath(folder_, name); }

    // Worker thread: brings the connection up, then watches it.
    void Run() {
        // Three endings. When stopped, the worker only closes its socket, since Stop does the
        // cleanup. On a dial error it cleans up and reports that error with the last state. When
        // the link drops it cleans up and reports kRasDisconnected.
        ViciClient vici;
        const uint32_t error = BringUp(vici);
        if (stopping_) {
            CloseVici(vici);
            return;
        }
        if (error != kRasOk) {
            CloseVici(vici);
            CleanUp();
            {
                std::lock_guard lock(mutex_);
                phase_ = Phase::kEnded;
            }
            if (callback_) callback_(connection_, last_state(), error);
            FireDisconnect();
            return;
        }
        Watch(vici);
        CloseVici(vici);
        // Stop is already cleaning up and will fire the disconnect callbacks.
        if (stopping_) return;
        CleanUp();
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::kEnded;
        }
        if (callback_) callback_(connection_, kRasDisconnected, kRasOk);
        FireDisconnect();
    }

    // States only move forward. Duplicates and lower values are dropped, except a first 0: the
    // sequence 0, 2, 3, 2 reports 0, 2 and 3. The callback runs outside the lock.
    void Report(uint32_t state) {
        {
            std::lock_guard lock(mutex_);
            if (state <= last_state_ && !(state == 0 && !reported_any_)) return;
            last_state_ = state;
            reported_any_ = true;
        }
        if (!stopping_ && callback_) callback_(connection_, state, kRasOk);
    }

    uint32_t BringUp(ViciClient& vici) {
        // State 0 is reported before charon starts and 1 once VICI answers; log lines then give 2,
        // 3 and 5, and success gives kRasConnected.
        Report(0);
        if (!StartCharon()) return kRasErrorUnrecognizedResponse;
        if (!ConnectVici(vici)) return kRasErrorUnrecognizedResponse;
        Report(1);
        // A stop during bring-up returns kRasOk, and Run checks stopping_ before it looks at the
        // result.
        if (stopping_) return kRasOk;

        // Authorities are loaded before the connection so that the gateway's certificate can be
        // checked during initiate.
        LoadAuthorities(vici);
        const bool secret_loaded =
            Succeeded(vici.Command("load-shared", EapSecretMessage(config_.user, password_)));
        // Wiped whether or not load-shared succeeded, so from here on only charon holds the
        // password.
        Wipe(password_);
        if (!secret_loaded ||
            !Succeeded(vici.Command("load-conn", IkeConnectionMessage(config_)))) {
            return kRasErrorUnrecognizedResponse;
        }
        // These registrations must come before initiate: control-log events then arrive during the
        // command, and updown events reach Watch later.
        if (!vici.Register("control-log") || !vici.Register("ike-updown") ||
            !vici.Register("child-updown")) {
            return kRasErrorUnrecognizedResponse;
        }

        ViciSection initiate;
        initiate.Set("child", kIkeConnectionName);
        initiate.Set("ike", kIkeConnectionName);
        initiate.Set("timeout", "0");
        initiate.Set("loglevel", "1");
        uint32_t first_error = kRasOk;
        // Events are handled while initiate runs. Every matching line advances the state, but only
        // the first error is kept.
        const auto answer = vici.Command("initiate", initiate, [&](const ViciPacket& event) {
            if (event.name != "control-log") return;
            const std::string* message = event.message.Value("msg");
            if (message == nullptr) return;
            const IkeLogMeaning meaning = ClassifyCharonLog(*message);
            if (meaning.has_state) Report(meaning.state);
            if (meaning.error != kRasOk && first_error == kRasOk) first_error = meaning.error;
        });
        if (stopping_) return kRasOk;
        if (!Succeeded(answer)) {
            // A failed initiate with no recognised log error falls back to
            // kRasErrorUnrecognizedResponse.
            return first_error != kRasOk ? first_error : kRasErrorUnrecognizedResponse;
        }

        // The tun device kernel-libipsec made carries the virtual address.
        const std::string tun = TunOfProcess(charon_pid_);
        if (tun.empty() || !SetInterfaceAlias(tun, kDialEntryName))
            return kRasErrorUnrecognizedResponse;
        {
            std::lock_guard lock(mutex_);
            tun_ = tun;
            phase_ = Phase::kConnected;
        }
        if (!stopping_ && callback_) callback_(connection_, kRasConnected, kRasOk);
        return kRasOk;
    }

    // Runs charon in its own mount namespace, with the private folder as /run.
    bool StartCharon() {
        // The parent folder must exist before the private folder can be recreated inside it.
        if (!CreateFolder(std::filesystem::path(folder_).parent_path().string())) return false;
        // A charon a crashed run left behind goes first.
        EndRecordedProcess(File(kCharonRecordFile));
        if (!FreshPrivateFolder(folder_)) return false;
        // Default CharonPaths apply because inside charon's mount namespace the private folder is
        // /run.
        if (!WriteFileAtomic(File(kCharonSettingsFile), CharonSettings(CharonPaths{}), 0600))
            return false;
        // O_EXCL and O_NOFOLLOW make this fail if anything already sits at the log path in the
        // fresh folder.
        const int log =
            open(File(kCharonLogFile).c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log < 0) return false;
        StartOptions options;
        options.output_fd = log;
        options.private_run_folder = folder_;
        const std::string settings = std::string("STRONGSWAN_CONF=/run/") + kCharonSettingsFile;
        // The env program sets STRONGSWAN_CONF and runs charon; charon's output goes to the log
        // file, and the parent's descriptor is closed afterwards.
        const auto pid = StartProgram({software_.env, settings, software_.charon}, options);
        close(log);
        if (!pid) return false;
        const auto described = DescribeProcess(*pid);
        std::lock_guard lock(mutex_);
        charon_pid_ = *pid;
        // The start time lets CharonRunning tell this charon from a later process that reuses the
        // pid.
        charon_start_ = described ? described->start_time : 0;
        // When DescribeProcess fails, the pid is still stored so that EndCharon can end charon.
        return described.has_value();
    }

    bool CharonRunning() {
        const auto described = DescribeProcess(charon_pid_);
        return described && described->start_time == charon_start_;
    }

    bool ConnectVici(ViciClient& vici) {
        const std::string socket = File(CharonPaths{}.vici_socket_name.c_str());
        const auto deadline = std::chrono::steady_clock::now() + kCharonStartLimit;
        // Polls every 50 ms for up to kCharonStartLimit, and gives up early once charon has
        // exited.
        while (!stopping_) {
            if (!CharonRunning()) return false;
            if (vici.Connect(socket)) {
                // The record lets the next StartCharon end this charon through EndRecordedProcess
                // if this run dies.
                WriteProcessRecord(File(kCharonRecordFile), charon_pid_);
                std::lock_guard lock(mutex_);
                vici_fd_ = vici.fd();
                // A hang-up that came meanwhile shuts the socket down too.
                if (stopping_) shutdown(vici_fd_, SHUT_RDWR);
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Clearing vici_fd_ under the mutex keeps Stop from shutting down a descriptor number that is
    // already closed and possibly reused.
    void CloseVici(ViciClient& vici) {
        std::lock_guard lock(mutex_);
        vici_fd_ = -1;
        vici.Close();
    }

    // Every certificate file of the trust folder becomes a trusted authority;
    // a file charon cannot read as one is simply not trusted.
    void LoadAuthorities(ViciClient& vici) {
        // Only regular files in x509ca are read, each up to 64 KiB. The answers to load-cert are
        // ignored.
        const std::string folder = JoinPath(settings_.ike_config_folder, "x509ca");
        if (settings_.ike_config_folder.empty() || !IsDirectory(folder)) return;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (!entry.is_regular_file(error)) continue;
            std::string data;
            if (!ReadFilePrefix(entry.path().string(), 64 * 1024, data) || data.empty()) continue;
            ViciSection certificate;
            certificate.Set("type", "X509");
            certificate.Set("flag", "CA");
            certificate.Set("data", data);
            vici.Command("load-cert", certificate);
        }
    }

    // Worker thread, once up: returns when the connection is gone.
    void Watch(ViciClient& vici) {
        // A connected tunnel's events may be hours apart: after a quiet
        // while charon is asked for a sign of life, and one that does not
        // give it is hung. Its tunnel is then as good as gone: nothing
        // renews its keys or notices the gateway leave.
        bool down = false;
        // An updown event without an "up" key that names this connection's section marks the
        // tunnel down. It also handles events that arrive while the version command waits.
        auto note_down = [&](const ViciPacket& packet) {
            if (packet.name != "ike-updown" && packet.name != "child-updown") return;
            if (packet.message.Value("up") != nullptr) return;
            if (packet.message.Section(kIkeConnectionName) != nullptr) down = true;
        };
        while (!stopping_ && !down) {
            // Example: with a liveness period of 60000 ms, 60 s without packets makes Read return
            // nothing with quiet() true. "version" is then sent and must answer within
            // ike_answer_limit_ms.
            vici.set_silence_limit_ms(settings_.ike_liveness_period_ms);
            const auto packet = vici.Read();
            if (!packet) {
                // A failed read that was not silence means charon closed the socket or Stop shut
                // it down.
                if (stopping_ || !vici.quiet()) return;  // charon ended or the socket was shut down
                vici.set_silence_limit_ms(settings_.ike_answer_limit_ms);
                if (!vici.Command("version", ViciSection(), note_down)) {
                    if (!stopping_) ConsoleWrite("charon gives no sign of life: tunnel dropped\n");
                    return;
                }
                continue;
            }
            // Only events matter here; no command is outstanding outside the version check.
            if (packet->type == ViciPacketType::kEvent) note_down(*packet);
        }
    }

    // Says goodbye to the gateway while charon still runs.
    void Terminate() {
        // A separate connection is needed because the worker may be blocked reading on its own
        // socket.
        ViciClient vici;
        if (!vici.Connect(File(CharonPaths{}.vici_socket_name.c_str()))) return;
        ViciSection terminate;
        terminate.Set("ike", kIkeConnectionName);
        terminate.Set("timeout", std::to_string(kTerminateTimeoutMs));
        vici.Command("terminate", terminate);
    }

    // The pid is copied under the lock. The predicate compares start times, so only the recorded
    // charon counts as still running.
    void EndCharon() {
        pid_t pid;
        {
            std::lock_guard lock(mutex_);
            pid = charon_pid_;
        }
        if (pid <= 0) return;
        TerminateProcess(
            pid, [this] { return CharonRunning(); }, 5000);
    }

    // Leaves nothing behind: charon, its tun device, the private folder.
    void CleanUp() {
        // exchange makes the first caller, Stop or the worker, do the cleanup and turns every
        // later call into a no-op.
        if (cleaned_.exchange(true)) return;
        EndCharon();
        std::string tun;
        {
            std::lock_guard lock(mutex_);
            tun = tun_;
        }
        if (!tun.empty()) {
            // The device goes with charon's descriptor; wait for it.
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            // Polls every 20 ms for up to 2 s before moving on.
            while (InterfaceExists(tun) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
        }
        // charon removes its routing rule as it ends; a killed one cannot.
        RouteSocket().DeleteRule(kCharonRoutingTable, kCharonRoutingTable);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Callbacks are swapped out under the lock and run outside it, so each one runs once and may
    // call back into the session.
    void FireDisconnect() {
        std::vector<RasDisconnectCallback> callbacks;
        {
            std::lock_guard lock(mutex_);
            if (disconnected_) return;
            disconnected_ = true;
            callbacks.swap(on_disconnect_);
        }
        for (auto& callback : callbacks) {
            if (callback) callback();
        }
    }

    const RasConnection connection_;
    const StrongSwanDialBackend::Software software_;
    const DialerSettings settings_;
    const IkeDialConfig config_;
    // Read only on the worker thread once the session has started; the destructor wipes whatever
    // is left.
    std::string password_;  // worker thread; wiped once charon has it
    const RasDialCallback callback_;
    const std::string folder_;

    // Read by the worker without the mutex; set once by Stop.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cleaned_{false};
    std::thread worker_;

    // Guards phase_ through on_disconnect_; it is never held while a callback runs.
    std::mutex mutex_;
    Phase phase_ = Phase::kDialling;
    uint32_t last_state_ = 0;
    bool reported_any_ = false;
    pid_t charon_pid_ = 0;
    uint64_t charon_start_ = 0;
    int vici_fd_ = -1;
    std::string tun_;
    bool disconnected_ = false;
    std::vector<RasDisconnectCallback> on_disconnect_;
};

// --- the backend ---------------------------------------------------------------------

StrongSwanDialBackend::StrongSwanDialBackend() = default;
StrongSwanDialBackend::StrongSwanDialBackend(Software software) : software_(std::move(software)) {}

// The session is taken under the lock but stopped outside it, because Stop joins the worker and
// waits for charon.
StrongSwanDialBackend::~StrongSwanDialBackend() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
    }
    if (session) session->Stop();
}

// Checks the programs, then each plugin library, then that the tun control path is a character
// device. For example, a missing libstrongswan-vici.so gives kRasErrorStrongSwanMissing.
uint32_t StrongSwanDialBackend::CheckSoftware() const {
    if (!IsExecutableFile(software_.charon) || !IsExecutableFile(software_.env)) {
        return kRasErrorStrongSwanMissing;
    }
    for (const std::string& plugin : CharonPlugins()) {
        if (!FileExists(JoinPath(software_.plugin_folder, "libstrongswan-" + plugin + ".so"))) {
            return kRasErrorStrongSwanMissing;
        }
    }
    struct stat info {};
    if (stat(software_.tun_control.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return kRasErrorNoKernelTun;
    }
    return kRasOk;
}

// The folder sits under settings.runtime_folder or, when that is empty, under RuntimeFolder();
// empty when neither gives a folder, which Dial rejects.
std::string StrongSwanDialBackend::PrivateFolder(const DialerSettings& settings) {
    const std::string runtime =
        settings.runtime_folder.empty() ? RuntimeFolder() : settings.runtime_folder;
    return runtime.empty() ? std::string() : JoinPath(runtime, "strongswan");
}

uint32_t StrongSwanDialBackend::Dial(const PhonebookEntry& entry, const RasDialParams& params,
                                     RasConnection connection, RasDialCallback callback) {
    (void)entry;  // the connection's shape is fixed; the entry only chose this backend
    const uint32_t missing = CheckSoftware();
    if (missing != kRasOk) return missing;
    std::shared_ptr<Session> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(session_);
    }
    // The previous session is stopped and joined before the new one starts, since both use the
    // same private folder.
    if (previous) previous->Stop();

    DialerSettings settings;
    {
        std::lock_guard lock(mutex_);
        // Settings given through UseSettings take precedence over the dialer's.
        settings = settings_ ? *settings_ : GetDialerSettings();
    }
    // Without a private folder there is no charon; its VICI socket's path
    // must fit a socket address.
    const std::string folder = PrivateFolder(settings);
    // The socket path plus its terminating NUL must fit sun_path; on Linux, where it is 108 bytes,
    // a path of 108 or more is refused.
    if (folder.empty() ||
        JoinPath(folder, CharonPaths{}.vici_socket_name).size() >= sizeof(sockaddr_un::sun_path)) {
        return kRasErrorPortNotAvailable;
    }

    IkeDialConfig config;
    config.node = params.phone_number;
    config.user = params.user;
    // The password is copied into the session, which wipes its own copy once charon has it.
    auto session = std::make_shared<Session>(software_, settings, std::move(config),
                                             params.password, connection, std::move(callback));
    {
        std::lock_guard lock(mutex_);
        session_ = session;
    }
    // Dial returns at once; progress and the result arrive through the callback on the worker
    // thread.
    Session::Start(session);
    return kRasOk;
}

// The session leaves the backend before Stop, so calls made meanwhile see no connection.
uint32_t StrongSwanDialBackend::HangUp(RasConnection connection) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || session_->connection() != connection) return kRasErrorInvalidHandle;
        session = std::move(session_);
    }
    session->Stop();
    return kRasOk;
}

// A session that has ended is reported as an invalid handle even while the backend still holds it.
uint32_t StrongSwanDialBackend::GetConnectStatus(RasConnection connection, uint32_t* state) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session || session->connection() != connection) return kRasErrorInvalidHandle;
    switch (session->phase()) {
        case Session::Phase::kConnected:
            if (state) *state = kRasConnected;
            return kRasOk;
        case Session::Phase::kDialling:
            if (state) *state = session->last_state();
            return kRasOk;
        case Session::Phase::kEnded:
            break;
    }
    return kRasErrorInvalidHandle;
}

uint32_t StrongSwanDialBackend::NotifyOnDisconnect(RasConnection connection,
                                                   RasDisconnectCallback callback) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    const bool ours = session && session->connection() == connection;
    // When the session refuses the callback because it has already disconnected, the callback runs
    // at once on this thread and the call still returns kRasOk.
    if (ours && session->AddDisconnectCallback(callback)) return kRasOk;
    // Already gone: at once.
    if (callback) callback();
    return ours ? kRasOk : kRasErrorInvalidHandle;
}

RasConnection StrongSwanDialBackend::ActiveConnection() {
    std::lock_guard lock(mutex_);
    // phase() takes the session's mutex while the backend's is held: backend first, then session.
    if (!session_ || session_->phase() == Session::Phase::kEnded) return 0;
    return session_->connection();
}

// Read by the next Dial only; a running session keeps the settings it started with.
void StrongSwanDialBackend::UseSettings(DialerSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

// Empty when there is no session or it is not connected.
std::string StrongSwanDialBackend::TunnelDevice() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    return session ? session->tun() : std::string();
}

}  // namespace orvane::platform
