// Datagrams to the driver port come from any local process. The message
// handler itself runs only inside a driver run (a fixed port and a started
// driver program), so this reaches what it is built on: the strict JSON
// reader it judges every datagram with and the typed member readers, plus
// the public helpers that turn service text into the driver's arguments
// (process names, region option).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "accel/protocols/proxy_driver.h"
#include "core/json.h"
#include "fuzz_support.h"

namespace {

using orvane::fuzz::Check;
namespace json = orvane::json;

void ReadMembers(const Json::Value& message) {
    for (const char* name : {"state", "IP", "TCPFlowUpload", "UDPFlowUpload", "TCPFlowDownload",
                             "UDPFlowDownload", "drive", "IPList"}) {
        const Json::Value& value = json::Member(message, name);
        Check(json::Text(message, name).has_value() == value.isString());
        (void)json::LooseText(value);
        (void)json::LooseInteger(value);
        (void)json::Int64(message, name);
        (void)json::UInt64(message, name);
        (void)json::Int32(message, name);
        (void)json::Double(message, name);
        (void)json::Bool(message, name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = orvane::fuzz::Text(data, size);

    // The handler takes nothing longer than one message.
    if (text.size() <= orvane::ProxyDriver::kMessageLimit) {
        std::string why;
        const auto strict = json::Parse(text, &why, {.strict = true});
        if (strict) {
            Check(strict->isObject() || strict->isArray());
            Check(json::NestingDepth(text, json::kMaxDepth + 1) <= json::kMaxDepth);
            // The lenient reader takes whatever the strict one does, alike.
            const auto lenient = json::Parse(text);
            Check(lenient.has_value() && *lenient == *strict);
            ReadMembers(*strict);
        } else {
            Check(!why.empty());
        }
    }

    const std::string product(text);
    std::string joined;
    for (const std::string& name : orvane::ProxyDriver::ProcessNames(product)) {
        Check(!name.empty() && name.find('|') == std::string::npos);
        joined += name;
    }
    std::string without_bars = product;
    std::erase(without_bars, '|');
    Check(joined == without_bars);

    static const std::set<std::string> options = {"-CH", "-HK", "-USA", "-JAP", "-KOR", "-EUR"};
    Check(options.count(orvane::ProxyDriver::RegionOption(product)) == 1);
    return 0;
}
