// Messages from charon's VICI socket: a message the decoder takes has one
// encoding only, so encoding what was decoded must give the input back, and
// the packet around it must carry the right length. The decoder takes empty
// names, which the encoder never writes: such a message only has to decode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/dialer_strongswan.h"

namespace {

using orvane::fuzz::Check;
namespace platform = orvane::platform;

// Every lookup finds the first entry of its name and kind. True when some
// name is empty.
bool Walk(const platform::ViciSection& section) {
    bool empty_name = false;
    for (const auto& entry : section.entries()) {
        empty_name = empty_name || entry.name.empty();
        using Kind = platform::ViciSection::Entry::Kind;
        switch (entry.kind) {
            case Kind::kValue:
                Check(section.Value(entry.name) != nullptr);
                break;
            case Kind::kList:
                Check(section.List(entry.name) != nullptr);
                break;
            case Kind::kSection:
                Check(entry.section.size() == 1 && section.Section(entry.name) != nullptr);
                empty_name = Walk(entry.section.front()) || empty_name;
                break;
        }
    }
    return empty_name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = orvane::fuzz::Text(data, size);
    const auto message = platform::DecodeViciMessage(bytes);
    if (!message) return 0;
    const bool empty_name = Walk(*message);
    const auto encoded = platform::EncodeViciMessage(*message);
    Check(encoded.has_value() != empty_name);
    if (!encoded) return 0;
    Check(*encoded == bytes);

    const std::string packet =
        platform::EncodeViciPacket(platform::ViciPacketType::kEvent, "control-log", *encoded);
    Check(packet.size() >= 4);
    const uint32_t length = (static_cast<uint32_t>(static_cast<uint8_t>(packet[0])) << 24) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(packet[1])) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(packet[2])) << 8) |
                            static_cast<uint8_t>(packet[3]);
    Check(length == packet.size() - 4);
    Check(packet.compare(packet.size() - encoded->size(), encoded->size(), *encoded) == 0);
    return 0;
}
