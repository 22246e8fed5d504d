// Push server messages: the bytes go through a real loopback connection into
// the channel's receive tick, which frames them at zero bytes and deciphers
// each one; every delivered text and the raw input are then read as notices.
// What is delivered must be exactly the deciphered non-empty frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/push_channel.h"
#include "core/event.h"
#include "core/settings.h"
#include "core/ticket_cipher.h"
#include "fuzz_support.h"
#include "support/recording_view.h"
#include "support/test_deployment.h"

namespace {

using orvane::fuzz::Check;

struct Sink : orvane::EventReceiver {
    Sink() : EventReceiver(orvane::kMainProcOwner) {
        Bind(orvane::EventId::kPushMessage, &Sink::OnMessage);
    }
    void OnMessage(orvane::Event_Zq* event) { messages.push_back(event->text); }
    std::vector<std::string> messages;
};

struct Server {
    Server() {
        orvane::test::InstallTestDeployment();
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            orvane::fuzz::Fail();
        }
        orvane::ClientConfiguration configuration;
        configuration.push_host = "127.0.0.1";
        configuration.push_port = ntohs(address.sin_port);
        orvane::Settings::Instance().set_client_configuration(configuration);
    }
    int Accept() const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd = -1;
};

void CheckNotice(std::string_view text) {
    const orvane::PushNotice notice = orvane::ParsePushNotice(text);
    using Kind = orvane::PushNotice::Kind;
    Check(notice.kind == Kind::kBind || notice.token.empty());
    Check(notice.kind == Kind::kAnnouncement || notice.message.empty());
}

// The complete non-empty frames of the bytes, deciphered, as the channel
// must deliver them.
std::vector<std::string> ExpectedMessages(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t zero = bytes.find('\0'); zero != std::string_view::npos;
         zero = bytes.find('\0', start)) {
        if (zero > start) {
            out.push_back(orvane::TicketCipher::Instance().Decipher(
                std::string(bytes.substr(start, zero - start))));
        }
        start = zero + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    static orvane::test::RecordingView view;
    static Sink sink;
    const std::string_view bytes = orvane::fuzz::Text(data, size);

    CheckNotice(bytes);

    orvane::PushChannel channel;
    Check(channel.Connect());
    channel.connected() = true;
    const int peer = server.Accept();
    Check(peer >= 0);
    // Written in pieces while the channel reads, so that no buffer fills.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        channel.ReceiveTick();
    }
    shutdown(peer, SHUT_WR);
    // The server's end closes the channel once everything before it is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (channel.has_socket()) {
        Check(std::chrono::steady_clock::now() < deadline);
        channel.ReceiveTick();
    }
    close(peer);
    Check(!channel.connected());

    sink.messages.clear();
    view.Pump();
    for (const std::string& text : sink.messages) CheckNotice(text);
    // A message longer than the receive buffer is thrown away, so only
    // shorter input is delivered in full.
    if (bytes.size() < orvane::PushChannel::kReceiveBufferSize) {
        Check(sink.messages == ExpectedMessages(bytes));
    }
    channel.Close();
    return 0;
}
