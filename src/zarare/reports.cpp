#include "zarare/reports.h"

#include <json/value.h>

#include "core/json.h"
#include "platform/netd_protocol.h"

namespace orvane::zarare {
namespace {

// A state, with the node it is about when there is one.
std::string StateReport(const char* state, const std::string* ip = nullptr) {
    Json::Value report(Json::objectValue);
    report["state"] = state;
    if (ip != nullptr) report["IP"] = *ip;
    return json::Compact(report);
}

std::string ListReport(const std::string& list) {
    Json::Value report(Json::objectValue);
    report["IPList"] = list;
    return json::Compact(report);
}

// The longest prefix of text that ends at a UTF-8 character boundary and
// holds at most size bytes.
std::string_view WholeCharacters(std::string_view text, std::size_t size) {
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xc0) == 0x80) --size;
    return text.substr(0, size);
}

}  // namespace

std::string RunNextReport() { return StateReport("runnext"); }

std::string RunOkReport(const std::string& node) { return StateReport("runOK", &node); }

std::string RunNodeReport(const std::string& node) { return StateReport("runnode", &node); }

std::string RunErrorReport(const std::string& address) { return StateReport("runerror", &address); }

std::string FlowReport(const FlowFigures& figures) {
    Json::Value report(Json::objectValue);
    report["TCPFlowUpload"] = std::to_string(figures.tcp_up);
    report["UDPFlowUpload"] = std::to_string(figures.udp_up);
    report["TCPFlowDownload"] = std::to_string(figures.tcp_down);
    report["UDPFlowDownload"] = std::to_string(figures.udp_down);
    return json::Compact(report);
}

std::vector<std::string> AddressListReports(const std::vector<std::string>& addresses,
                                            std::size_t limit) {
    std::vector<std::string> reports;
    const std::size_t overhead = ListReport("").size();
    std::string list;
    for (const std::string& address : addresses) {
        // Only dotted addresses go on the list: their text is nothing the
        // writer escapes, so its size is what it adds.
        if (!platform::ParseNetdAddress(address) || overhead + address.size() > limit) continue;
        const std::size_t grown = list.size() + (list.empty() ? 0 : 1) + address.size();
        if (overhead + grown > limit) {
            reports.push_back(ListReport(list));
            list.clear();
        }
        if (!list.empty()) list += ' ';
        list += address;
    }
    if (!list.empty()) reports.push_back(ListReport(list));
    return reports;
}

std::string GiveUpReport(std::string_view text, std::size_t limit) {
    const auto written = [&](std::size_t keep) {
        Json::Value report(Json::objectValue);
        report["drive"] = std::string(WholeCharacters(text, keep));
        return json::Compact(report);
    };
    std::string whole = written(text.size());
    if (whole.size() <= limit) return whole;
    // Escapes make the written text longer than the text: the longest
    // prefix that fits is searched for.
    std::size_t low = 0;
    std::size_t high = text.size();
    while (low + 1 < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (written(middle).size() <= limit) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return written(low);
}

}  // namespace orvane::zarare
