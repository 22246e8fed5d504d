#include "core/settings.h"

#include <json/writer.h>

#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/system_info.h"
#include "core/ticket_cipher.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/user_folders.h"

namespace orvane {

namespace {

constexpr const char* kParseErrorLine = "pellixbox   parse error !";
constexpr const char* kUserGameKey = "usergame";

// Parses text into an object. Anything else (not JSON, or JSON that is not an
// object) is refused, so the readers below never meet a value whose members
// cannot be looked up.
bool ParseObject(const std::string& text, Json::Value& out) {
    auto parsed = json::Parse(text);
    if (!parsed || !parsed->isObject()) return false;
    out = std::move(*parsed);
    return true;
}

// Member readers: a member of the wrong type keeps the current value, so a
// hand-edited file cannot stop the client from starting.
void ReadText(const Json::Value& doc, const char* key, std::string& value) {
    value = json::Text(doc, key).value_or(value);
}

void ReadBool(const Json::Value& doc, const char* key, bool& value) {
    value = json::Bool(doc, key).value_or(value);
}

void ReadInt(const Json::Value& doc, const char* key, int& value) {
    value = json::Int32(doc, key).value_or(value);
}

}  // namespace

std::string ReadOemText(const std::string& folder) {
    std::string raw;
    if (!platform::ReadFilePrefix(platform::JoinPath(folder, kOemFileName), kOemReadLimit, raw)) {
        return {};
    }
    // The reader's buffer is zero-terminated: text ends at the first zero
    // byte and holds at most one byte less than the buffer.
    const std::size_t zero = raw.find('\0');
    if (zero != std::string::npos) raw.resize(zero);
    if (raw.size() > kOemReadLimit - 1) raw.resize(kOemReadLimit - 1);
    return raw;
}

bool ReadOemFile(const std::string& folder, OemInfo& info) {
    const std::string text = ReadOemText(folder);
    if (text.empty()) return false;
    Json::Value doc;
    if (!ParseObject(TicketCipher::Instance().Decipher(text), doc)) return false;
    ReadText(doc, "id", info.id);
    ReadText(doc, "link_name", info.link_name);
    ReadText(doc, "produce", info.produce);
    return true;
}

Settings& Settings::Instance() {
    static Settings settings;
    return settings;
}

bool Settings::LoadSettings(const std::string& folder) {
    const platform::UserFolders user = platform::UserFoldersFor(folder);
    RotateLog(user.log);

    std::string text;
    platform::ReadWholeFile(platform::JoinPath(user.settings, kSettingsFileName), text);
    Json::Value doc(Json::objectValue);
    if (!text.empty() && !ParseObject(text, doc)) {
        LogToFile(kParseErrorLine);
        doc = Json::Value(Json::objectValue);
    }

    // Service section.
    ReadText(doc, "connect_mode", connect_mode_);
    ReadOemFile(folder, oem_);
    open_mode_ = "open";

    // Account section. The password is read even when it is not to be
    // remembered; the next save then leaves it out.
    {
        std::lock_guard lock(account_mutex_);
        ReadBool(doc, "savepass", save_password_);
        ReadText(doc, "username", username_);
        std::string stored_password;
        ReadText(doc, "passwd", stored_password);
        unreadable_password_.clear();
        if (!stored_password.empty()) {
            if (TicketCipher::Instance().key().empty()) {
                // Without the deployment's key the text cannot be read; keep
                // it as it is so that the next save does not destroy it.
                unreadable_password_ = stored_password;
            } else {
                password_ = TicketCipher::Instance().Decipher(stored_password);
            }
        }
    }

    // Client section.
    version_text_ = std::string("版本号:V") + "8.0.0";
    product_code_ = "pellixNew";
    platform_ = "pc";
    version_code_ = "80";
    empty_text_.clear();
    SystemDescription system = DescribeSystem();
    system_description_ = std::move(system.description);
    machine_id_ = std::move(system.machine_id);
    ReadInt(doc, "jl", jl_);
    ReadBool(doc, "autostart", autostart_);
    ReadBool(doc, "autostartgame", autostart_game_);
    ReadBool(doc, "exitdirect", exit_direct_);

    // User game section.
    if (user_game_reader_) {
        // The section reads outside input; a type error there must not keep
        // the client from starting.
        try {
            user_game_reader_(doc);
        } catch (const std::exception&) {
            LogToFile(kParseErrorLine);
        }
    } else {
        carried_user_games_ = doc.get(kUserGameKey, Json::Value());
    }
    return true;
}

bool Settings::SaveSettings(const std::string& folder) {
    Json::Value doc(Json::objectValue);

    if (!connect_mode_.empty()) doc["connect_mode"] = connect_mode_;

    {
        std::lock_guard lock(account_mutex_);
        doc["savepass"] = save_password_;
        doc["username"] = username_;
        if (save_password_) {
            if (TicketCipher::Instance().key().empty()) {
                if (!unreadable_password_.empty()) doc["passwd"] = unreadable_password_;
            } else if (!password_.empty()) {
                doc["passwd"] = TicketCipher::Instance().Encipher(password_);
            }
        }
    }

    doc["jl"] = jl_;
    doc["autostart"] = autostart_;
    doc["autostartgame"] = autostart_game_;
    doc["exitdirect"] = exit_direct_;

    if (user_game_writer_) {
        user_game_writer_(doc);
    } else {
        doc[kUserGameKey] = carried_user_games_;
    }

    Json::StyledWriter writer;
    std::string text = writer.write(doc);
    text += '\n';
    // The file holds the remembered password: owner only, and replaced in
    // one step so that a crash mid-write keeps the previous file.
    return platform::WriteFileAtomic(
        platform::JoinPath(platform::UserFoldersFor(folder).settings, kSettingsFileName), text,
        0600);
}

void Settings::SetAutostart(bool on) {
    if (on) {
        platform::WriteAutostartEntry(kAutostartValueName, platform::ProgramPath());
    } else {
        platform::RemoveAutostartEntry(kAutostartValueName);
    }
}

void Settings::SetUserGameSection(SectionReader reader, SectionWriter writer) {
    user_game_reader_ = std::move(reader);
    user_game_writer_ = std::move(writer);
}

void Settings::Reset() {
    {
        std::lock_guard lock(account_mutex_);
        save_password_ = false;
        username_.clear();
        password_.clear();
        unreadable_password_.clear();
    }
    connect_mode_.clear();
    oem_ = OemInfo{};
    open_mode_.clear();
    service_address_.clear();
    cookie_file_.clear();
    client_configuration_ = ClientConfiguration{};
    register_page_.clear();
    purchase_page_.clear();
    reset_page_.clear();
    notice_text_.clear();
    update_description_.clear();
    web_domain_.clear();
    version_text_.clear();
    product_code_.clear();
    platform_.clear();
    version_code_.clear();
    empty_text_.clear();
    system_description_.clear();
    machine_id_.clear();
    jl_ = 0;
    autostart_ = false;
    autostart_game_ = false;
    exit_direct_ = false;
    accel_mode_ = 0;
    user_game_reader_ = nullptr;
    user_game_writer_ = nullptr;
    carried_user_games_ = Json::Value();
}

std::string Settings::username() const {
    std::lock_guard lock(account_mutex_);
    return username_;
}

void Settings::set_username(std::string v) {
    std::lock_guard lock(account_mutex_);
    username_ = std::move(v);
}

std::string Settings::password() const {
    std::lock_guard lock(account_mutex_);
    return password_;
}

void Settings::set_password(std::string v) {
    std::lock_guard lock(account_mutex_);
    password_ = std::move(v);
}

}  // namespace orvane
