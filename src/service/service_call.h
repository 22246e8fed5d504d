// The request envelope of every service call: parameters as JSON, enciphered
// into the single form field "ticketV1", thirteen signed "tl-" headers, and
// an answer whose "response" member carries the real answer, enciphered the
// same way.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <string_view>

#include "core/event.h"

namespace orvane {

using HeaderSet = std::map<std::string, std::string>;
using ServiceParameters = std::map<std::string, std::string>;

// The edition flag, sent as "tl-oemflag" and with the update check.
inline constexpr const char* kEditionFlag = "new_normal";

// The twelve identifying headers with the values of this moment (settings,
// session values, the current time), plus "tl-sign" over them.
HeaderSet BuildHeaders();

// MD5 (lowercase hex) of the non-empty headers as "name=value" joined by "&"
// in name order, followed by the service key.
std::string Sign(const HeaderSet& headers);

// The "ticketV1" text of the parameters: their styled JSON enciphered, or an
// enciphered empty text when there are none.
std::string BuildTicket(const ServiceParameters& parameters);

// How the answer's "response" member arrives.
enum class AnswerEncoding { kEnciphered, kClear };

// Judges an answer text and, when it holds an answer, fills the event's
// argument ("ret"), answer time ("timestamp"), second text ("code"), text
// ("msg") and data ("ret_data"). False with a log line when "response" is
// missing or empty, or the inner answer is not JSON or has members of the
// wrong type; the event is then left untouched. A "ret" other than 0 is
// still an answer.
bool ParseServiceAnswer(std::string_view answer, const std::string& path, Event_Zq& event,
                        AnswerEncoding encoding = AnswerEncoding::kEnciphered);

// One service call through the envelope, on the calling thread.
bool CallService(const std::string& base_address, const std::string& path,
                 const ServiceParameters& parameters, Event_Zq& event);

// The same headers, but the parameters go as clear form fields and the
// answer's "response" is taken as clear text.
bool CallServicePlain(const std::string& base_address, const std::string& path,
                      const ServiceParameters& parameters, Event_Zq& event);

// CallService at the current service base address, for callers that only
// need "ret_data". On failure error says why: the transport failed, or the
// service refused the call (its "msg").
bool CallServiceSync(const std::string& path, const ServiceParameters& parameters,
                     Json::Value& data, std::string& error);

// The service base address resolved at start.
std::string ServiceBaseAddress();

// Writes the parse-error line for an answer's data whose members are not of
// the expected types.
void LogAnswerTypeError(const std::string& path, const Json::Value& data);

// Runs reader(), which reads members of an answer's data; a JSON type error
// becomes false with the parse-error line.
template <class Reader>
bool ReadAnswerData(const std::string& path, const Json::Value& data, Reader&& reader) {
    try {
        reader();
        return true;
    } catch (const Json::Exception&) {
        LogAnswerTypeError(path, data);
        return false;
    }
}

}  // namespace orvane
