// The endpoints of the operator's service as the client calls them, with
// plausible answers drawn from the fixtures and the live state, and the
// service side of the push channel's messages.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devservice/envelope.h"
#include "devservice/fixtures.h"
#include "devservice/push_server.h"
#include "devservice/scenario.h"
#include "devservice/service_state.h"

namespace orvane::devservice {

// One enciphered (or plain) call after the envelope was opened.
struct ApiCall {
    std::string path;       // decoded
    Json::Value params;     // an object of texts
    SignedHeaders headers;  // the "tl-" headers
    std::int64_t now = 0;
};

struct ServiceAddresses {
    std::string base_url;   // http://127.0.0.1:<port>
    std::string push_host;  // 127.0.0.1
    int push_port = 0;
};

class ServiceApi {
public:
    ServiceApi(const Fixtures& fixtures, const TicketCipher& cipher, ServiceState& state,
               ScenarioStore& scenario, PushServer& push);

    void SetAddresses(ServiceAddresses addresses) { addresses_ = std::move(addresses); }

    // Forgets the terminals that sign-ins were told about.
    void Reset();

    bool Knows(const std::string& path) const;
    // Paths called with clear form fields whose answer is not enciphered.
    static bool IsPlain(const std::string& path);

    Answer Handle(const ApiCall& call);

    // A client message on the push channel (heartbeat text or JSON text);
    // returns the answers to send back.
    std::vector<std::string> HandlePush(int connection, const std::string& plain);

    // The route list download: enciphered {"route_table": [...]}; false for
    // an unknown area.
    bool RouteFile(int game_id, int area_id, std::string& body) const;
    // The fixtures or the scenario hold a route table for the area.
    bool HasRouteTable(int area_id) const;

    // The answer's addresses of pictures and pages.
    std::string Url(const std::string& path) const { return addresses_.base_url + path; }

private:
    using Method = Answer (ServiceApi::*)(const ApiCall&);

    Answer CheckUpdate(const ApiCall& call);
    Answer SystemInit(const ApiCall& call);
    Answer JumpUrl(const ApiCall& call);
    Answer Announcement(const ApiCall& call);
    Answer StatisticsOpen(const ApiCall& call);
    Answer GameList(const ApiCall& call);
    Answer Login(const ApiCall& call);
    Answer ClearSession(const ApiCall& call);
    Answer RejectTerminal(const ApiCall& call);
    Answer GetInfo(const ApiCall& call);
    Answer Lively(const ApiCall& call);
    Answer GetCode(const ApiCall& call);
    Answer Register(const ApiCall& call);
    Answer ResetPassword(const ApiCall& call);
    Answer ExchangeCoupon(const ApiCall& call);
    Answer ServerLine(const ApiCall& call);
    Answer SmartLine(const ApiCall& call);
    Answer CheckAccount(const ApiCall& call);
    Answer RouteIndex(const ApiCall& call);
    Answer UploadLog(const ApiCall& call);
    Answer ErrorLine(const ApiCall& call);
    Answer DriveUpload(const ApiCall& call);

    // The signed-in account of the request headers, or a refusal.
    bool SignedIn(const ApiCall& call, Account& account, Answer& refusal) const;
    Json::Value UserInfo(const Account& account, std::int64_t now) const;
    Json::Value GameListData() const;
    Json::Value NodeObject(const NodeFixture& node) const;
    std::string AbsoluteUrl(const std::string& value) const;

    const Fixtures& fixtures_;
    const TicketCipher& cipher_;
    ServiceState& state_;
    ScenarioStore& scenario_;
    PushServer& push_;
    ServiceAddresses addresses_;
    std::map<std::string, Method> methods_;

    // Sign-ins refused with "-10001": uid -> the other terminal's fd and token.
    struct OtherTerminal {
        std::string fd;
        std::string token;
        std::string username;
    };
    std::mutex pending_mutex_;
    std::map<std::string, OtherTerminal> other_terminals_;
};

}  // namespace orvane::devservice
