// The service's side of the request envelope: the raw form body, the
// enciphered "ticketV1", the signed "tl-" headers and the enciphered answer.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/ticket_cipher.h"

namespace orvane::devservice {

// Lower-cased header name -> value; only the "tl-" headers.
using SignedHeaders = std::map<std::string, std::string>;

enum class SignVerdict {
    kOk,
    kMissing,       // no "tl-sign" or no "tl-timestamp"
    kBadSignature,  // the digest does not match
    kStale,         // the timestamp is unreadable or outside the window
};

const char* SignVerdictName(SignVerdict verdict);

// The signature the client computes: headers in ascending name order,
// "tl-sign" and empty values left out, name=value joined by "&", the key
// appended, MD5 as lowercase hex.
std::string SignHeaders(const SignedHeaders& headers, std::string_view key);

SignVerdict CheckSignature(const SignedHeaders& headers, std::string_view key, std::int64_t now,
                           std::int64_t window_seconds);

// The form body exactly as it arrived: pairs split at "&" and at the first
// "=" of each pair, nothing percent-decoded (the client does not encode, so
// "+" and "/" of a cipher text must stay what they are).
std::map<std::string, std::string> ParseRawForm(std::string_view body);

// Opens "ticketV1". An empty plain text means no parameters (an empty object).
// False when the ticket is too short to be a cipher text, or when its plain
// text is not a JSON object.
bool OpenTicket(const TicketCipher& cipher, std::string_view ticket, Json::Value& params);

// The inner answer every call gets back.
struct Answer {
    int ret = 0;
    std::string code;
    std::string msg;
    Json::Value ret_data;
};

Answer Success(Json::Value data, std::string msg = "success", std::string code = "success");
Answer Refusal(int ret, std::string code, std::string msg);

Json::Value AnswerObject(const Answer& answer, std::int64_t timestamp);
// {"response": Encipher(inner JSON)}.
std::string SealAnswer(const TicketCipher& cipher, const Answer& answer, std::int64_t timestamp);
// {"response": inner JSON as clear text}: the answer to a plain form POST.
std::string PlainAnswer(const Answer& answer, std::int64_t timestamp);

std::string HexUpper(std::string_view bytes);

// The bootstrap page: the service address enciphered with the domain key,
// as hexadecimal between the markers "5B2D3E" and "3C2D5D".
inline constexpr const char* kStartMarker = "5B2D3E";
inline constexpr const char* kEndMarker = "3C2D5D";
std::string BootstrapPayload(const TicketCipher& domain_cipher, std::string_view base_url);
std::string BootstrapPage(std::string_view payload, bool with_end_marker = true);

}  // namespace orvane::devservice
