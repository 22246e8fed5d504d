// Service answers arrive from the network: whatever bytes come, judging them
// must neither crash nor let a JSON type error escape. The input is tried as
// the whole answer, as the deciphered inner answer, and as a clear one.
#include <json/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/deployment.h"
#include "core/event.h"
#include "core/ticket_cipher.h"
#include "service/client_configuration.h"
#include "service/http_transfer.h"
#include "service/service_call.h"

namespace {

bool Prepare() {
    orvane::DeploymentSettings deployment;
    deployment.service_key = "0123456789abcdefghijklmnopqrstuv";
    deployment.domain_key = "0123456789";
    orvane::SetDeployment(deployment);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    const std::string text(reinterpret_cast<const char*>(data), size);

    orvane::Event_Zq event;
    orvane::ParseServiceAnswer(text, "/fuzz", event);

    Json::Value outer(Json::objectValue);
    outer["response"] = orvane::TicketCipher::Instance().Encipher(text);
    orvane::Event_Zq inner;
    if (orvane::ParseServiceAnswer(Json::FastWriter().write(outer), "/fuzz", inner)) {
        // Whatever was delivered must be readable as configuration or refused.
        orvane::ClientConfiguration config;
        orvane::ParseClientConfiguration(inner.data, config);
    }

    outer["response"] = text;
    orvane::Event_Zq clear;
    orvane::ParseServiceAnswer(Json::FastWriter().write(outer), "/fuzz", clear,
                               orvane::AnswerEncoding::kClear);

    std::string bytes;
    orvane::DecodeHex(orvane::ExtractMarkedPayload(text), bytes);
    return 0;
}
