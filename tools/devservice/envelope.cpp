/*
 * Checks and builds the service side of each call. A request is checked by recomputing the
 * signature over its "tl-" headers with the key, by splitting the raw form body without decoding,
 * and by deciphering "ticketV1" into a parameter object. An answer is built by Success or Refusal,
 * stamped with a timestamp by AnswerObject, and wrapped as the "response" member by SealAnswer or
 * PlainAnswer. The bootstrap page carries the service address, enciphered with the domain key, as
 * uppercase hex after the start marker.
 */
#include "devservice/envelope.h"

#include <charconv>
#include <cstdlib>

#include "core/md5.h"
#include "devservice/json_text.h"

namespace orvane::devservice {

const char* SignVerdictName(SignVerdict verdict) {
    switch (verdict) {
        case SignVerdict::kOk:
            return "ok";
        case SignVerdict::kMissing:
            return "missing";
        case SignVerdict::kBadSignature:
            return "bad_signature";
        case SignVerdict::kStale:
            return "stale";
    }
    // The switch covers all four verdicts, so this is reached only by a value outside the enum.
    return "unknown";
}

// std::map iterates in ascending byte order of names, which gives the client's ordering. Example:
// {"tl-a":"1", "tl-b":"", "tl-t":"9"} with key "K" hashes "tl-a=1&tl-t=9K". The key follows with
// no separator, and with no usable header the text is the key alone.
std::string SignHeaders(const SignedHeaders& headers, std::string_view key) {
    std::string text;
    for (const auto& [name, value] : headers) {
        if (name == "tl-sign" || value.empty()) continue;
        if (!text.empty()) text += '&';
        text += name;
        text += '=';
        text += value;
    }
    text += key;
    return Md5Hex(text);
}

SignVerdict CheckSignature(const SignedHeaders& headers, std::string_view key, std::int64_t now,
                           std::int64_t window_seconds) {
    const auto sign = headers.find("tl-sign");
    const auto stamp = headers.find("tl-timestamp");
    if (sign == headers.end() || sign->second.empty() || stamp == headers.end() ||
        stamp->second.empty()) {
        return SignVerdict::kMissing;
    }
    // The signature is checked before the timestamp, so a forged request with an old stamp reports
    // bad_signature, not stale.
    if (SignHeaders(headers, key) != sign->second) return SignVerdict::kBadSignature;
    std::int64_t sent = 0;
    const std::string& text = stamp->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sent);
    // The stamp must be a whole decimal integer; "12a" or an empty tail after digits counts as
    // stale.
    if (error != std::errc() || end != text.data() + text.size()) return SignVerdict::kStale;
    // The window is inclusive on both sides: with now 1000 and window 300, stamps 700 through 1300
    // pass.
    if (sent < now - window_seconds || sent > now + window_seconds) return SignVerdict::kStale;
    return SignVerdict::kOk;
}

// Example: "a=1&&b&c=x=y" gives a="1", b="" and c="x=y"; the empty pair between "&&" is skipped,
// and a trailing "&" just ends the loop.
std::map<std::string, std::string> ParseRawForm(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string name(pair.substr(0, eq));
            const std::string value(eq == std::string_view::npos ? std::string_view()
                                                                 : pair.substr(eq + 1));
            fields.emplace(name, value);  // the first of repeated names wins
        }
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return fields;
}

bool OpenTicket(const TicketCipher& cipher, std::string_view ticket, Json::Value& params) {
    // Deciphering with the wrong key, or a damaged ticket, still yields some
    // text: Base64 decoding just stops early. A genuine ticket's body is
    // exactly the Base64 of its plain text, which is what tells them apart
    // (and an empty plain text from a failure).
    constexpr std::size_t kTailLength = 26;
    const std::size_t raw_size = Base64Decode(ticket).size();
    // A cipher text must be at least as long as the fixed tail once decoded, or there is no body
    // to compare.
    if (raw_size < kTailLength) return false;
    const std::string plain = cipher.Decipher(ticket);
    // The decoded ticket, less its tail, must be exactly as long as the Base64 of the deciphered
    // text; a wrong key or damaged ticket breaks this length match.
    if (Base64Encode(plain).size() != raw_size - kTailLength) return false;
    if (plain.empty()) {
        params = Json::Value(Json::objectValue);
        return true;
    }
    Json::Value parsed;
    // params is only written on success, so a caller's object is untouched when the ticket is
    // refused.
    if (!ParseJsonText(plain, parsed) || !parsed.isObject()) return false;
    params = std::move(parsed);
    return true;
}

// ret stays 0, which marks success; Refusal instead leaves ret_data null.
Answer Success(Json::Value data, std::string msg, std::string code) {
    Answer answer;
    answer.code = std::move(code);
    answer.msg = std::move(msg);
    answer.ret_data = std::move(data);
    return answer;
}

Answer Refusal(int ret, std::string code, std::string msg) {
    Answer answer;
    answer.ret = ret;
    answer.code = std::move(code);
    answer.msg = std::move(msg);
    return answer;
}

Json::Value AnswerObject(const Answer& answer, std::int64_t timestamp) {
    Json::Value inner(Json::objectValue);
    inner["ret"] = answer.ret;
    inner["timestamp"] = static_cast<Json::Int64>(timestamp);
    inner["code"] = answer.code;
    inner["msg"] = answer.msg;
    inner["ret_data"] = answer.ret_data;
    return inner;
}

// The inner answer is serialized to text and then enciphered, so "response" is a string the client
// must decipher and parse again.
std::string SealAnswer(const TicketCipher& cipher, const Answer& answer, std::int64_t timestamp) {
    Json::Value outer(Json::objectValue);
    outer["response"] = cipher.Encipher(ToJsonText(AnswerObject(answer, timestamp)));
    return ToJsonText(outer);
}

// Same shape as SealAnswer, with the inner JSON kept as a clear string inside the outer object.
std::string PlainAnswer(const Answer& answer, std::int64_t timestamp) {
    Json::Value outer(Json::objectValue);
    outer["response"] = ToJsonText(AnswerObject(answer, timestamp));
    return ToJsonText(outer);
}

std::string HexUpper(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // The high nibble comes first, so byte 0x3A becomes "3A".
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0f]);
    }
    return out;
}

std::string BootstrapPayload(const TicketCipher& domain_cipher, std::string_view base_url) {
    // The cipher text is Base64, whose bytes never spell a marker in hex.
    return HexUpper(domain_cipher.Encipher(base_url));
}

// Without the end marker, the payload runs straight into the closing tags.
std::string BootstrapPage(std::string_view payload, bool with_end_marker) {
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>";
    page += kStartMarker;
    page += payload;
    if (with_end_marker) page += kEndMarker;
    page += "</p></body></html>\n";
    return page;
}

}  // namespace orvane::devservice
