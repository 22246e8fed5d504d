// Datagrams the monitor's link thread receives come from any local program.
// The first input byte picks the sender (the client's address and port, or
// another port, or another address); the rest is the datagram, handed to the
// monitor's state machine as the link thread hands it. Only a whole, sound
// record from the client may reach a state; whatever arrives, the machine
// stays in one of its four states and still answers a sound record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "accel/probe_service.h"
#include "fuzz_support.h"
#include "monitor/monitor_context.h"
#include "monitor/monitor_view.h"
#include "platform/icmp_socket.h"
#include "platform/text.h"

namespace {

using orvane::MonitorLinkRecord;
using orvane::fuzz::Check;
using orvane::monitor::MonitorContext;

// Counts what the states ask of the window.
struct CountingView : orvane::monitor::ViewInterface {
    void ShowProxyInfo(const MonitorLinkRecord& record) override {
        Check(record.type == 2 || record.type == 3);
        // The texts it gets end inside their fields and are GBK.
        for (const auto& [text, size] :
             {std::pair<const char*, std::size_t>{record.mode_name, sizeof(record.mode_name)},
              {record.game_name, sizeof(record.game_name)},
              {record.area_name, sizeof(record.area_name)},
              {record.logo_path, sizeof(record.logo_path)}}) {
            Check(std::memchr(text, 0, size) != nullptr);
            Check(orvane::platform::IsValidGbk(std::string_view(text, strnlen(text, size))));
        }
        ++shown;
    }
    void ShowLatency(int32_t, int32_t) override {}
    void ShowScale(int, int) override {}
    int shown = 0;
};

struct Fixture {
    Fixture() {
        MonitorContext::Options options;
        options.client_port = 10067;
        options.view = &view;
        // No probes: the fuzzer measures nothing and sends nothing anywhere.
        options.engine = std::make_shared<orvane::EchoEngine>(
            std::make_unique<orvane::platform::IcmpSocket>(
                std::initializer_list<orvane::platform::IcmpSocketKind>{}));
        options.list_adapters = [](std::vector<orvane::platform::NetAdapter>& out, int*) {
            out.clear();
            return true;
        };
        context = std::make_unique<MonitorContext>(options);
    }
    CountingView view;
    std::unique_ptr<MonitorContext> context;
};

bool InAState(const MonitorContext& context) {
    const auto* state = context.current_state();
    return state == &context.state_unlinked || state == &context.state_linked ||
           state == &context.state_proxying || state == &context.state_proxy_stoped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    MonitorContext& context = *fixture.context;
    if (size == 0) return 0;
    const uint8_t sender = data[0] % 3;
    const std::string address = sender == 2 ? "127.0.0.2" : "127.0.0.1";
    const uint16_t port = sender == 1 ? 10068 : 10067;
    // The link thread reads at most 500 bytes of a datagram.
    const std::span<const uint8_t> datagram(data + 1, std::min<std::size_t>(size - 1, 500));

    const uint64_t handled = context.handled_count();
    const bool taken = context.OnDatagram(datagram, address, port);
    Check(taken == (context.handled_count() == handled + 1));
    if (taken) {
        Check(datagram.size() == orvane::kMonitorLinkRecordSize);
        Check(sender == 0);
    }
    Check(InAState(context));
    if (data[0] & 0x80) context.OnSilence();
    Check(InAState(context));

    // The machine goes on: from any state, a sound ProxyStopped from the
    // client is taken.
    MonitorLinkRecord stopped;
    stopped.type = 3;
    const auto bytes = orvane::EncodeLinkRecord(stopped);
    Check(context.OnDatagram(bytes, "127.0.0.1", 10067));
    Check(InAState(context));
    return 0;
}
