// What the tunnel programs say: pppd's output lines, charon's control-log
// messages (each arrives in a VICI event as its "msg") and the fdinfo text
// the tun device is found by. The input is split into lines as the readers
// split them; whatever a line means, its parts must be consistent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/dialer_pptp.h"
#include "platform/dialer_strongswan.h"

namespace {

using orvane::fuzz::Check;
namespace platform = orvane::platform;

void PppdLine(const std::string& line) {
    const platform::PppdLine parsed = platform::ParsePppdLine(line);
    using Event = platform::PppdEvent;
    if (parsed.event == Event::kInterface || parsed.event == Event::kLocalAddress) {
        // The detail is the tail of the line, without its line end.
        Check(line.find(parsed.detail) != std::string::npos);
        Check(parsed.detail.empty() ||
              (parsed.detail.back() != '\r' && parsed.detail.back() != '\n' &&
               parsed.detail.back() != ' '));
    } else {
        Check(parsed.detail.empty());
    }
}

void CharonLine(std::string_view line) {
    const platform::IkeLogMeaning meaning = platform::ClassifyCharonLog(line);
    Check(!meaning.has_state || (meaning.error == 0 && meaning.state != 0));
    Check(meaning.has_state || meaning.state == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = orvane::fuzz::Text(data, size);

    std::size_t start = 0;
    for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
         newline = text.find('\n', start)) {
        PppdLine(std::string(text.substr(start, newline - start)));
        start = newline + 1;
    }
    PppdLine(std::string(text.substr(start)));

    // charon's message as it comes: inside a control-log event.
    platform::ViciSection event;
    event.Set("group", "IKE");
    event.Set("level", "1");
    event.Set("msg", std::string(text));
    if (const auto encoded = platform::EncodeViciMessage(event)) {
        const auto decoded = platform::DecodeViciMessage(*encoded);
        Check(decoded.has_value() && decoded->Value("msg") != nullptr &&
              *decoded->Value("msg") == text);
        CharonLine(*decoded->Value("msg"));
    } else {
        Check(text.size() > 65535);
    }

    const std::string tun = platform::TunNameFromFdinfo(text);
    Check(tun.find('\n') == std::string::npos);
    Check(tun.empty() || (tun.front() != ' ' && tun.front() != '\t' && tun.back() != ' ' &&
                          tun.back() != '\t' && tun.back() != '\r'));
    return 0;
}
