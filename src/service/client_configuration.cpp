/*
 * Runs the start-up fetches, one attempt per call. ResolveServiceAddress asks the bootstrap
 * addresses and deciphers the first answer into the service base address. LoadClientConfiguration
 * parses the system-init answer, while the page, notice and statistics calls go through
 * LoadTextMember or CallServiceSync. Values that are kept go to the Settings singleton through its
 * setters. A failure is logged and returned as false, and the stored value stays as it was.
 * DownloadBanners reads the banner list stored by LoadClientConfiguration, fetches only the
 * pictures that are missing, and then posts the banners-ready event.
 */
#include "service/client_configuration.h"

#include <ctime>
#include <memory>
#include <utility>

#include "core/deployment.h"
#include "core/event.h"
#include "core/log.h"
#include "core/ticket_cipher.h"
#include "platform/files.h"
#include "platform/user_folders.h"
#include "service/endpoints.h"
#include "service/http_transfer.h"
#include "service/service_call.h"

namespace orvane {

namespace {

constexpr const char* kAddressError = "Get the domain of server error ！";
constexpr const char* kConfigurationError =
    "exception: Initialization information access exception！";
// Room for one picture: StoreWholeChunk ends a download that would pass 1048576 bytes,
// GetIntoBuffer then gives 0 and that banner is skipped in this run.
constexpr std::size_t kBannerBufferSize = 1048576;

// Value of one hexadecimal digit, or -1 for anything else; DecodeHex refuses the whole text on a
// -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One page address or the notice: a text member of the answer's data.
bool LoadTextMember(const std::string& path, const ServiceParameters& parameters,
                    const char* member, std::string& out) {
    Json::Value data;
    std::string error;
    // Transport or service failures come back in error and are logged here; out is left unchanged.
    if (!CallServiceSync(path, parameters, data, error)) {
        LogToFile(error);
        return false;
    }
    std::string text;
    // text is moved into out only when ReadAnswerData returns true, so out keeps its old value on
    // failure.
    if (!ReadAnswerData(path, data, [&] { text = data[member].asString(); })) return false;
    out = std::move(text);
    return true;
}

}  // namespace

bool DecodeHex(std::string_view hex, std::string& bytes) {
    // An odd length cannot be split into pairs: "4a4" fails, while "4A4b" gives the two bytes 0x4A
    // and 0x4B.
    if (hex.size() % 2 != 0) return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        // For "7f": 7 * 16 + 15 = 127.
        out += static_cast<char>(high * 16 + low);
    }
    bytes = std::move(out);
    return true;
}

bool DecodeServiceAddress(std::string_view payload, const std::string& domain_key,
                          std::string& address) {
    std::string bytes;
    if (!DecodeHex(payload, bytes)) return false;
    // A cipher of its own for the domain key: the shared one keeps the
    // service key for every other thread at every moment.
    const TicketCipher domain_cipher(domain_key, TicketCipher::MakeStamp());
    std::string decoded = domain_cipher.Decipher(bytes);
    // An empty result counts as failure, so an address is stored only when deciphering produced
    // some text.
    if (decoded.empty()) return false;
    address = std::move(decoded);
    return true;
}

bool ResolveServiceAddress() {
    const DeploymentSettings& deployment = Deployment();
    // Seconds since the epoch; the same stamp goes to every bootstrap address asked in this
    // attempt.
    const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    for (const std::string& bootstrap : deployment.bootstrap_addresses) {
        if (bootstrap.empty()) continue;
        HttpTransfer transfer(bootstrap + "?time=" + stamp);
        std::string payload;
        // A bootstrap address that gives no answer is skipped, and the next one is asked.
        if (!transfer.GetMarked(payload)) continue;
        // The first address that answers decides.
        std::string address;
        // Once an address has answered, a payload that does not decode ends the attempt with
        // false, and the remaining addresses are not asked.
        if (!DecodeServiceAddress(payload, deployment.domain_key, address)) return false;
        Settings::Instance().set_service_address(std::move(address));
        return true;
    }
    // Reached only when no bootstrap address answered, which includes an empty list.
    LogToFile(kAddressError);
    return false;
}

bool ParseClientConfiguration(const Json::Value& data, ClientConfiguration& out) {
    // Filled as a local copy, so out is replaced only after every member has been read.
    ClientConfiguration config;
    try {
        config.radius_prefix = data["radius_prefix"].asString();
        const Json::Value& push = data["tcp_conf_new"];
        config.push_host = push["host"].asString();
        // A missing member reads as null and gives empty text or 0 without failing; only a member
        // whose type cannot be converted throws, and that fails the whole parse.
        config.push_port = push["port"].asInt();
        config.heartbeat_interval_s = push["expire_time"].asInt();
        config.bind_page_address = data["bind_bottom"].asString();
        if (data.isMember("area_line")) {
            for (const Json::Value& line : data["area_line"]) config.area_lines.push_back(line);
        }
        const Json::Value& limits = data["line_conf"];
        config.tcp_cap = limits["tcpcap"].asString();
        config.udp_cap = limits["udpcap"].asString();
        config.time_cap = limits["timecap"].asString();
        config.user_cap = limits["usercap"].asString();
        config.register_agreement = data["register_agreement"].asString();
        config.package_url = data["ov_game_package_url"].asString();
        config.client_ip = data["client_ip"].asString();
        const Json::Value& banners = data["ov_game_banner"];
        // A banner member that is not an array is ignored instead of failing the parse.
        if (banners.isArray()) {
            for (const Json::Value& banner : banners) {
                config.banners.push_back({banner["url"].asString(), banner["img_path"].asString()});
            }
        }
    } catch (const Json::Exception&) {
        return false;
    }
    out = std::move(config);
    return true;
}

bool LoadClientConfiguration() {
    Event_Zq answer;
    if (!CallService(ServiceBaseAddress(), ServicePath::kSystemInit, {}, answer)) return false;
    // A non-zero argument means the service refused; its text is logged.
    if (answer.argument != 0) {
        LogToFile(answer.text);
        return false;
    }
    // Read completely before it replaces the stored one, so a failed attempt
    // leaves nothing half-filled (or appended twice) behind.
    ClientConfiguration config;
    if (!ParseClientConfiguration(answer.data, config)) {
        LogToFile(kConfigurationError);
        return false;
    }
    Settings::Instance().set_client_configuration(std::move(config));
    return true;
}

bool LoadPageAddress(const std::string& action) {
    Settings& settings = Settings::Instance();
    std::string url;
    // Each known action fills its own setting; any other action returns false without calling the
    // service.
    if (action == "reg") {
        if (!LoadTextMember(ServicePath::kJumpUrl, {{"action", action}}, "url", url)) return false;
        settings.set_register_page(std::move(url));
    } else if (action == "buy") {
        if (!LoadTextMember(ServicePath::kJumpUrl, {{"action", action}}, "url", url)) return false;
        settings.set_purchase_page(std::move(url));
    } else if (action == "forget_pass") {
        if (!LoadTextMember(ServicePath::kJumpUrl, {{"action", action}}, "url", url)) return false;
        settings.set_reset_page(std::move(url));
    } else {
        return false;
    }
    return true;
}

bool LoadNotice() {
    std::string text;
    if (!LoadTextMember(ServicePath::kAnnouncement, {}, "content", text)) return false;
    Settings::Instance().set_notice_text(std::move(text));
    return true;
}

bool OpenStatistics() {
    Json::Value data;
    std::string error;
    // The answer's data is not used; only success counts.
    if (CallServiceSync(ServicePath::kStatisticsOpen, {}, data, error)) return true;
    LogToFile(error);
    return false;
}

std::string BannerFolder(const std::string& program_folder) {
    return platform::BannerCacheFolder(program_folder);
}

std::string BannerFileName(std::string_view img_path) {
    const std::size_t slash = img_path.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view name = img_path.substr(slash + 1);
    // The name comes from the service and becomes a path below the program
    // folder: it must name a file inside the banner folder and nothing else.
    // Paths here turn "\" into a separator, so it is refused as well.
    if (name.empty() || name == "." || name == "..") return {};
    if (name.find('\\') != std::string_view::npos) return {};
    if (name.find('\0') != std::string_view::npos) return {};
    return std::string(name);
}

void DownloadBanners(const std::string& program_folder) {
    // CreateFolder makes the cache folder ("temp" beside the program) too.
    const std::string folder = BannerFolder(program_folder);
    platform::CreateFolder(folder);
    // One heap buffer serves every banner; each transfer fills it again from offset 0.
    auto buffer = std::make_unique<unsigned char[]>(kBannerBufferSize);
    for (const BannerEntry& banner : Settings::Instance().client_configuration().banners) {
        const std::string name = BannerFileName(banner.img_path);
        if (name.empty()) continue;
        const std::string file = platform::JoinPath(folder, name);
        // A file already on disk is never downloaded again, whatever its age.
        if (platform::FileExists(file)) continue;
        HttpTransfer transfer(banner.img_path);
        // Zero covers every failure: no answer, a status outside 2xx, a picture larger than the
        // buffer, or an empty body.
        const std::size_t stored = transfer.GetIntoBuffer(buffer.get(), kBannerBufferSize);
        if (stored == 0) continue;
        // Whole or not at all: a picture cut short would be kept for good,
        // since a file on disk is never fetched again.
        platform::WriteFileAtomic(
            file, std::string_view(reinterpret_cast<const char*>(buffer.get()), stored), 0644);
    }
    // Posted after the loop whatever happened to each picture, so it marks the end of the attempt,
    // not that every picture exists.
    PostEvent(EventId::kBannersReady, 0);
}

}  // namespace orvane
