// The process-wide settings object: the settings file "orvane.ini" (one JSON
// object), the OEM file "oem_file_name.ini" and the autostart value, plus
// values the service hands over at run time.
#pragma once

#include <json/value.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

inline constexpr const char* kSettingsFileName = "orvane.ini";
inline constexpr const char* kOemFileName = "oem_file_name.ini";
inline constexpr const char* kAutostartValueName = "VERIdidari";
inline constexpr std::size_t kOemReadLimit = 1024;

// Clear OEM values read from the OEM file. Missing members leave the
// current values.
struct OemInfo {
    std::string id;
    std::string link_name;
    std::string produce;
};

// Reads the OEM file in the folder (at most 1023 bytes of text, up to the
// first zero byte), deciphers and parses it into info. False when the file
// is missing, empty, or not JSON after deciphering; info is then unchanged.
bool ReadOemFile(const std::string& folder, OemInfo& info);
// The raw text the OEM file holds (the part the readers use).
std::string ReadOemText(const std::string& folder);

// One picture of the main window's banner: its click target and the
// address of the picture.
struct BannerEntry {
    std::string url;
    std::string img_path;
};

// The client configuration the service hands over at start ("/api/system/init").
// Replaced as a whole once it has been read completely.
struct ClientConfiguration {
    std::string radius_prefix;  // prefix of tunnel account names
    std::string push_host;      // push channel, dotted IPv4 address
    int push_port = 0;
    int heartbeat_interval_s = 0;
    std::string bind_page_address;        // page of the main window's bind area
    std::vector<Json::Value> area_lines;  // kept for the node store
    // Line limits handed to the driver-mode program.
    std::string tcp_cap;
    std::string udp_cap;
    std::string time_cap;
    std::string user_cap;
    std::string register_agreement;
    std::string package_url;  // base address of the plan-purchase page
    std::string client_ip;    // our public address as the service sees it
    std::vector<BannerEntry> banners;
};

class Settings {
public:
    static Settings& Instance();

    // Reads "orvane.ini" of the program folder (rotating the log first): the
    // file beside the program, or the user's copy when the program folder
    // is not writable (platform/user_folders.h). The OEM file is always the
    // one beside the program. Always true; a missing or unparsable file
    // leaves every value at its default.
    bool LoadSettings(const std::string& folder);
    // Writes "orvane.ini" of the program folder, atomically, readable and
    // writable by its owner only. False when it could not be written.
    bool SaveSettings(const std::string& folder);

    // Writes or deletes the autostart entry; failures are ignored.
    void SetAutostart(bool on);

    // A section kept elsewhere (the user's games): called with the parsed
    // document on load and with the document being built on save. Without
    // one, the "usergame" member is carried over unchanged.
    using SectionReader = std::function<void(const Json::Value&)>;
    using SectionWriter = std::function<void(Json::Value&)>;
    void SetUserGameSection(SectionReader reader, SectionWriter writer);

    // Back to the state of a fresh process (tests).
    void Reset();

    // Account section.
    bool save_password() const { return save_password_; }
    void set_save_password(bool v) { save_password_ = v; }
    std::string username() const;
    void set_username(std::string v);
    std::string password() const;
    void set_password(std::string v);

    // Service section.
    const std::string& connect_mode() const { return connect_mode_; }
    void set_connect_mode(std::string v) { connect_mode_ = std::move(v); }
    const OemInfo& oem() const { return oem_; }
    const std::string& open_mode() const { return open_mode_; }
    const std::string& service_address() const { return service_address_; }
    void set_service_address(std::string v) { service_address_ = std::move(v); }
    const std::string& cookie_file() const { return cookie_file_; }

    // Service section: values the start-up worker fetches before the
    // user-interface thread reads them.
    const ClientConfiguration& client_configuration() const { return client_configuration_; }
    void set_client_configuration(ClientConfiguration v) { client_configuration_ = std::move(v); }
    const std::string& register_page() const { return register_page_; }
    void set_register_page(std::string v) { register_page_ = std::move(v); }
    const std::string& purchase_page() const { return purchase_page_; }
    void set_purchase_page(std::string v) { purchase_page_ = std::move(v); }
    const std::string& reset_page() const { return reset_page_; }
    void set_reset_page(std::string v) { reset_page_ = std::move(v); }
    const std::string& notice_text() const { return notice_text_; }
    void set_notice_text(std::string v) { notice_text_ = std::move(v); }
    // The update answer's "ret_data" as styled JSON, for the updater.
    const std::string& update_description() const { return update_description_; }
    void set_update_description(std::string v) { update_description_ = std::move(v); }
    const std::string& web_domain() const { return web_domain_; }
    void set_web_domain(std::string v) { web_domain_ = std::move(v); }

    // Client section: constants.
    const std::string& version_text() const { return version_text_; }
    const std::string& product_code() const { return product_code_; }
    const std::string& platform() const { return platform_; }
    const std::string& version_code() const { return version_code_; }
    const std::string& system_description() const { return system_description_; }
    const std::string& machine_id() const { return machine_id_; }

    // Client section: persistent options.
    int jl() const { return jl_; }
    void set_jl(int v) { jl_ = v; }
    bool autostart() const { return autostart_; }
    void set_autostart(bool v) { autostart_ = v; }
    bool autostart_game() const { return autostart_game_; }
    void set_autostart_game(bool v) { autostart_game_ = v; }
    bool exit_direct() const { return exit_direct_; }
    void set_exit_direct(bool v) { exit_direct_ = v; }

    // Client section: run-time values.
    int accel_mode() const { return accel_mode_; }
    void set_accel_mode(int v) { accel_mode_ = v; }

private:
    Settings() = default;

    // Account values are read by request threads while the user-interface
    // thread may change them.
    mutable std::mutex account_mutex_;
    bool save_password_ = false;
    std::string username_;
    std::string password_;
    // The stored "passwd" text while no cipher key is available.
    std::string unreadable_password_;

    std::string connect_mode_;
    OemInfo oem_;
    std::string open_mode_;
    std::string service_address_;
    std::string cookie_file_;
    ClientConfiguration client_configuration_;
    std::string register_page_;
    std::string purchase_page_;
    std::string reset_page_;
    std::string notice_text_;
    std::string update_description_;
    std::string web_domain_;

    std::string version_text_;
    std::string product_code_;
    std::string platform_;
    std::string version_code_;
    std::string empty_text_;
    std::string system_description_;
    std::string machine_id_;
    int jl_ = 0;
    bool autostart_ = false;
    bool autostart_game_ = false;
    bool exit_direct_ = false;

    int accel_mode_ = 0;

    SectionReader user_game_reader_;
    SectionWriter user_game_writer_;
    Json::Value carried_user_games_;
};

}  // namespace orvane
