/*
 * Wraps each service call in one envelope. BuildHeaders gathers the identifying values and signs
 * them with Sign, and BuildTicket turns the parameters into one enciphered form field. CallService
 * posts both through an HttpTransfer and hands the answer text to ParseServiceAnswer.
 * CallServicePlain takes the same path with encoded clear fields and a clear answer, and
 * CallServiceSync reduces CallService to the answer's data and an error text.
 */
#include "service/service_call.h"

#include <optional>
#include <json/writer.h>

#include <ctime>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/md5.h"
#include "core/session_values.h"
#include "core/settings.h"
#include "core/ticket_cipher.h"
#include "service/http_transfer.h"

namespace orvane {

namespace {

constexpr const char* kTicketField = "ticketV1";

// Leaves out untouched when the text is not JSON, so callers must test the result before reading
// out.
bool ParseJson(std::string_view text, Json::Value& out) {
    auto parsed = json::Parse(text);
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

// The line says which answer failed and how long it was, never what it
// said: deciphered answers carry the member's account and tokens.
std::string ParseErrorLine(const std::string& path, std::size_t size) {
    return "接口--" + path + "解析出错\r\n(" + std::to_string(size) + " bytes)";
}

// The members of the answer's envelope as they were always read: missing
// is zero or "", a value of another kind (or a number out of range) is a
// malformed answer.
std::optional<int> WholeOrZero(const Json::Value& document, const char* key) {
    // An explicit JSON null is treated like a missing member, so it also yields 0 here and "" in
    // TextOrEmpty.
    const Json::Value& member = json::Member(document, key);
    if (member.isNull()) return 0;
    return json::AsInt32(member);
}

std::optional<std::string> TextOrEmpty(const Json::Value& document, const char* key) {
    const Json::Value& member = json::Member(document, key);
    if (member.isNull()) return std::string();
    if (member.isString()) return member.asString();
    // A boolean or numeric value becomes text through json::LooseText instead of failing, so only
    // arrays and objects yield nullopt.
    if (member.isBool() || member.isNumeric()) return json::LooseText(member);
    return std::nullopt;
}

}  // namespace

HeaderSet BuildHeaders() {
    const Settings& settings = Settings::Instance();
    const SessionSnapshot session = SessionValues::Instance().Snapshot();
    // The map keeps headers in name order, which is the order Sign joins them in, so the order of
    // the assignments below does not matter.
    HeaderSet headers;
    headers["tl-auth-name"] = settings.product_code();
    headers["tl-language"] = "cn";
    headers["tl-oem"] = settings.oem().id;
    headers["tl-oemflag"] = kEditionFlag;
    headers["tl-origin"] = "";
    headers["tl-platform"] = settings.platform();
    headers["tl-session-id"] = session.session_id;
    headers["tl-timestamp"] = std::to_string(static_cast<long long>(std::time(nullptr)));
    headers["tl-uid"] = session.user_id;
    headers["tl-union-id"] = settings.machine_id();
    headers["tl-username"] = session.account_name;
    headers["tl-version"] = settings.version_code();
    // Signed before "tl-sign" exists, so the signature covers the twelve headers above and never
    // itself.
    headers["tl-sign"] = Sign(headers);
    return headers;
}

std::string Sign(const HeaderSet& headers) {
    std::string text;
    bool first = true;
    for (const auto& [name, value] : headers) {
        // Example: {"a":"1","b":"","c":"2"} gives "a=1&c=2", because first is cleared only once a
        // pair has been written, so a skipped header leaves no stray "&".
        if (value.empty()) continue;
        if (!first) text += '&';
        first = false;
        text += name;
        text += '=';
        text += value;
    }
    text += TicketCipher::Instance().key();
    return Md5Hex(text);
}

std::string BuildTicket(const ServiceParameters& parameters) {
    std::string json;
    // With no parameters the document would be "null"; the service expects
    // an empty text then.
    if (!parameters.empty()) {
        Json::Value document(Json::objectValue);
        for (const auto& [name, value] : parameters) document[name] = value;
        // StyledWriter writes indented, multi-line JSON, and that exact text, whitespace included,
        // is what gets enciphered.
        json = Json::StyledWriter().write(document);
    }
    return TicketCipher::Instance().Encipher(json);
}

bool ParseServiceAnswer(std::string_view answer, const std::string& path, Event_Zq& event,
                        AnswerEncoding encoding) {
    std::string response;
    Json::Value outer;
    // An answer that is not JSON, is not an object, or whose "response" gives no text all end in
    // the same empty check below.
    if (ParseJson(answer, outer) && outer.isObject()) {
        response = json::Text(outer, "response").value_or("");
    }
    if (response.empty()) {
        LogToFile("接口--" + path + "response 为空");
        return false;
    }

    const std::string inner = encoding == AnswerEncoding::kEnciphered
                                  ? TicketCipher::Instance().Decipher(response)
                                  : response;
    Json::Value document;
    if (!ParseJson(inner, document)) {
        LogToFile(ParseErrorLine(path, inner.size()));
        return false;
    }
    // Members are read into temporaries first, so a malformed one leaves the
    // event as it was.
    const std::optional<int> ret = WholeOrZero(document, "ret");
    const std::optional<int> timestamp = WholeOrZero(document, "timestamp");
    std::optional<std::string> code = TextOrEmpty(document, "code");
    std::optional<std::string> msg = TextOrEmpty(document, "msg");
    // The object check comes after the reads, but any failure among them rejects the whole answer
    // before the event is written.
    if (!document.isObject() || !ret || !timestamp || !code || !msg) {
        LogToFile(ParseErrorLine(path, inner.size()));
        return false;
    }
    event.argument = *ret;
    event.answer_time = *timestamp;
    event.second_text = std::move(*code);
    event.text = std::move(*msg);
    // ret_data is copied whatever its kind, and readers judge its members later, for example
    // through ReadAnswerData.
    event.data = json::Member(document, "ret_data");
    return true;
}

bool CallService(const std::string& base_address, const std::string& path,
                 const ServiceParameters& parameters, Event_Zq& event) {
    const std::string ticket = BuildTicket(parameters);
    HttpTransfer transfer(base_address, path);
    transfer.SetHeaders(BuildHeaders());
    std::string answer;
    // A transport failure returns false without touching the event; only a parsed answer fills it.
    if (!transfer.PostForm({{kTicketField, ticket}}, answer)) return false;
    return ParseServiceAnswer(answer, path, event, AnswerEncoding::kEnciphered);
}

bool CallServicePlain(const std::string& base_address, const std::string& path,
                      const ServiceParameters& parameters, Event_Zq& event) {
    // The form body carries the values as they are, so clear values are
    // encoded first: an account name with "&" or "=" must not split into
    // fields of its own.
    HttpTransfer::Parameters fields;
    // Example: the value "a&b=c" goes out as "a%26b%3Dc", a single field that decodes back to the
    // original.
    for (const auto& [name, value] : parameters) fields[FormEncode(name)] = FormEncode(value);
    HttpTransfer transfer(base_address, path);
    transfer.SetHeaders(BuildHeaders());
    std::string answer;
    if (!transfer.PostForm(fields, answer)) return false;
    return ParseServiceAnswer(answer, path, event, AnswerEncoding::kClear);
}

bool CallServiceSync(const std::string& path, const ServiceParameters& parameters,
                     Json::Value& data, std::string& error) {
    Event_Zq scratch;
    if (!CallService(ServiceBaseAddress(), path, parameters, scratch)) {
        error = "HTTP  请求失败！" + path;
        return false;
    }
    // A nonzero "ret" counts as an answer to ParseServiceAnswer but as a refusal to these callers,
    // and data is then left unchanged.
    if (scratch.argument != 0) {
        error = "接口--" + path + "请求URL失败 ！  msg:" + scratch.text;
        return false;
    }
    data = std::move(scratch.data);
    return true;
}

std::string ServiceBaseAddress() { return Settings::Instance().service_address(); }

void LogAnswerTypeError(const std::string& path, const Json::Value& data) {
    // The compact JSON is written only to measure its length for the log line.
    LogToFile(ParseErrorLine(path, Json::FastWriter().write(data).size()));
}

}  // namespace orvane
