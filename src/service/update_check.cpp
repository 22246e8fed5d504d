/*
 * Runs the start-up update check. CheckForUpdate calls the service with the client's edition and
 * version, stores the web domain, and picks one action from the answer's code and force flag. The
 * update description it stores ties that decision to StartUpdate, which hands the description to
 * the updater, and to UpdatePageAddress and OpenUpdatePage, which read its "url" back.
 */
#include "service/update_check.h"

#include <json/writer.h>

#include <string_view>

#include "core/event.h"
#include "core/json.h"
#include "core/product_version.h"
#include "core/settings.h"
#include "core/view_interface.h"
#include "platform/process.h"
#include "service/endpoints.h"
#include "service/service_call.h"

namespace orvane {

namespace {

// Start-up statuses of event 6 that the decision posts.
constexpr int kStatusLatest = 8;
constexpr int kStatusEmergency = 10;

constexpr const char16_t* kUpdateQuestion = u"当前有新版本，是否更新？";
// Codes of the view's message box: the result of ShowMessage is compared with kAnswerOk and
// kAnswerCancel.
constexpr int kButtonsOkCancel = 1;
constexpr int kIconQuestion = 0;
constexpr int kAnswerOk = 0;
constexpr int kAnswerCancel = 2;

ServiceParameters UpdateParameters() {
    const Settings& settings = Settings::Instance();
    return {
        {"type", settings.open_mode()}, {"version", kUpdateVersion}, {"platform", "pc"},
        {"oem", settings.oem().id},     {"sn", "sarnth_vpn"}, {"info", "pellix"},
        {"oem_type", kEditionFlag},
    };
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsWebAddress(std::string_view url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

void StoreDescription(const Json::Value& data) {
    // The whole data is kept as styled JSON, so UpdatePageAddress can parse it back and read its
    // "url".
    Settings::Instance().set_update_description(Json::StyledWriter().write(data));
}

}  // namespace

bool CheckForUpdate(bool& go_on) {
    // Cleared first, so every early return and every unmatched code leaves the start-up stopped.
    go_on = false;
    const std::string path = ServicePath::kCheckUpdate;
    Event_Zq answer;
    if (!CallService(ServiceBaseAddress(), path, UpdateParameters(), answer)) return false;

    const Json::Value& data = answer.data;
    const std::string& code = answer.second_text;
    std::string web_domain;
    std::string force_update;
    if (!ReadAnswerData(path, data, [&] {
            web_domain = data["web_domain"].asString();
            // A member of a kind that cannot convert, such as an object, throws, and
            // ReadAnswerData turns that into false before anything is stored.
            if (code == "1") force_update = data["force_update"].asString();
        })) {
        return false;
    }
    // Stored for any code, including codes the decision below ignores.
    Settings::Instance().set_web_domain(std::move(web_domain));

    if (code == "no_operation") {
        PostEvent(EventId::kStartupStatus, kStatusLatest);
        go_on = true;
    } else if (code == "1" && force_update == "false") {
        StoreDescription(data);
        ViewInterface* view = View();
        // Without a view the reply is -1, which matches neither button, so the updater does not
        // start and the start-up does not continue.
        const int reply = view != nullptr
                              ? view->ShowMessage(kUpdateQuestion, kButtonsOkCancel, kIconQuestion)
                              : -1;
        if (reply == kAnswerOk) {
            StartUpdate();
        } else if (reply == kAnswerCancel) {
            go_on = true;
        }
    } else if (code == "1" && force_update == "true") {
        StoreDescription(data);
        StartUpdate();
    } else if (code == "1") {
        // A flag that is neither "true" nor "false" says no update: the
        // start screen would otherwise wait for ever.
        PostEvent(EventId::kStartupStatus, kStatusLatest);
        go_on = true;
    } else if (code == "2") {
        StoreDescription(data);
        PostEvent(EventId::kStartupStatus, kStatusEmergency);
        go_on = true;
    }
    // Any other answer: the start screen stays and nothing further happens.
    return true;
}

void StartUpdate() {
    if (ViewInterface* view = View()) {
        view->StartUpdater(Settings::Instance().update_description());
    }
}

std::string UpdatePageAddress() {
    const auto description = json::Parse(Settings::Instance().update_description());
    if (!description) return {};
    // A description that cannot be parsed, is empty, or has no textual "url" gives an empty
    // address.
    const std::string url = json::Text(*description, "url").value_or("");
    // The address comes from the service and is handed to the desktop's
    // opener: only a web page may be opened that way.
    return IsWebAddress(url) ? url : std::string();
}

void OpenUpdatePage() {
    const std::string address = UpdatePageAddress();
    if (!address.empty()) platform::ShellOpen(address);
}

}  // namespace orvane
