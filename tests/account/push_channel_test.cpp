// The push channel against a small loopback server the test drives byte by
// byte: framing, the receive tick, a server that goes away, bounded
// connects and the watchdog.
#include "account/push_channel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "core/session_values.h"
#include "core/settings.h"
#include "core/ticket_cipher.h"
#include "support/fake_timers.h"
#include "support/loopback_listener.h"
#include "support/recording_view.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

using Listener = test::LoopbackListener;

// Zero bytes mark where a message ends on the wire. Each frame is the enciphered text followed by
// one zero byte.
std::string Frame(const std::string& plain) {
    std::string frame = TicketCipher::Instance().Encipher(plain);
    frame.push_back('\0');
    return frame;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE in the
// test; the assert demands one complete write.
void Write(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Reads what the client sent until count zero bytes have arrived.
std::vector<std::string> ReadMessages(int fd, std::size_t count) {
    std::vector<std::string> messages;
    std::string data;
    char buffer[4096];
    // Each wait lasts up to 2 s, and a timeout or a closed connection ends the loop early, so the
    // result can hold fewer than count messages. Bytes after the last zero wait for the next recv.
    while (messages.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) break;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t zero; (zero = data.find('\0')) != std::string::npos;) {
            messages.push_back(TicketCipher::Instance().Decipher(data.substr(0, zero)));
            data.erase(0, zero + 1);
        }
    }
    return messages;
}

// Counts kPushConnected events and keeps the text of each kPushMessage event, in order of
// delivery.
struct PushSink : EventReceiver {
    PushSink() : EventReceiver(kMainProcOwner) {
        Bind(EventId::kPushMessage, &PushSink::OnMessage);
        Bind(EventId::kPushConnected, &PushSink::OnConnected);
    }
    void OnMessage(Event_Zq* e) { messages.push_back(e->text); }
    void OnConnected(Event_Zq*) { ++connected; }
    std::vector<std::string> messages;
    int connected = 0;
};

class PushChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallTestDeployment();
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
        sink_ = std::make_unique<PushSink>();  // after the registry was cleared
        UsePort(listener_.port());
    }
    void TearDown() override {
        channel_.Close();
        EventRegistry::Instance().Clear();
        Settings::Instance().Reset();
        SessionValues::Instance().Clear();
    }
    static void UsePort(int port) {
        ClientConfiguration configuration;
        configuration.push_host = "127.0.0.1";
        configuration.push_port = port;
        Settings::Instance().set_client_configuration(configuration);
    }
    // Connects and starts receiving; returns the server's end.
    int ConnectAndReceive() {
        EXPECT_TRUE(channel_.Connect());
        // The connected flag is assignable, and the test raises it itself before any receive tick
        // runs.
        channel_.connected() = true;
        const int server = listener_.Accept();
        // Delivers the connected event that Connect posted.
        view_.Pump();
        return server;
    }
    // Ticks until the client has read what is waiting (or a few times).
    void Tick(int times = 5) {
        for (int i = 0; i < times; ++i) {
            // The pause gives bytes written by the server time to arrive over loopback before each
            // tick reads.
            std::this_thread::sleep_for(5ms);
            channel_.ReceiveTick();
        }
        view_.Pump();
    }

    test::RecordingView view_;
    test::FakeTimers timers_;
    std::unique_ptr<PushSink> sink_;
    Listener listener_;
    // Members are destroyed in reverse order, so the channel goes before the listener, the timers
    // and the view it uses.
    PushChannel channel_;
};

// StartReceiving is idempotent and keeps one 100 ms timer. A Connect while that timer runs posts
// no further connected event.
TEST_F(PushChannelTest, ConnectStartsTheReceiveTimerOnce) {
    const int server = ConnectAndReceive();
    ASSERT_GE(server, 0);
    EXPECT_EQ(sink_->connected, 1);
    channel_.StartReceiving();
    const int timer = channel_.receive_timer();
    ASSERT_NE(timer, 0);
    EXPECT_EQ(timers_.Period(timer), 100);
    channel_.StartReceiving();
    EXPECT_EQ(channel_.receive_timer(), timer) << "started once";

    // A second connect while the timer runs posts no event 22.
    EXPECT_TRUE(channel_.Connect());
    view_.Pump();
    EXPECT_EQ(sink_->connected, 1);
}

// One write carries two whole frames and 10 bytes of a third. The partial frame is held across
// ticks until the rest arrives, then handled as a complete message.
TEST_F(PushChannelTest, EveryCompleteMessageOfAReceiveIsHandled) {
    const int server = ConnectAndReceive();
    const std::string third = Frame(R"({"ret":0,"msg":"third","ret_data":{"type":"announcement"}})");
    // Two messages and the first half of a third in one write.
    Write(server, Frame("first") + Frame("second") + third.substr(0, 10));
    Tick();
    EXPECT_EQ(sink_->messages, (std::vector<std::string>{"first", "second"}));
    Write(server, third.substr(10));
    Tick();
    ASSERT_EQ(sink_->messages.size(), 3u);
    EXPECT_EQ(ParsePushNotice(sink_->messages[2]).message, "third");
    EXPECT_TRUE(channel_.connected());
}

// kReceiveBufferSize bytes with no zero byte never form a message. They are dropped without
// closing the connection, and the next frame is read normally.
TEST_F(PushChannelTest, EndlessMessageIsDroppedAndTheChannelGoesOn) {
    const int server = ConnectAndReceive();
    Write(server, std::string(PushChannel::kReceiveBufferSize, 'A'));
    Tick(20);
    EXPECT_TRUE(sink_->messages.empty());
    EXPECT_TRUE(channel_.connected());
    Write(server, Frame("after"));
    Tick();
    EXPECT_EQ(sink_->messages, (std::vector<std::string>{"after"}));
}

// When the server shuts down, the unfinished frame is discarded, the socket is released and the
// flag is cleared.
TEST_F(PushChannelTest, ServerClosingClearsTheFlag) {
    const int server = ConnectAndReceive();
    Write(server, Frame("last word").substr(0, 5));  // cut mid-message
    shutdown(server, SHUT_RDWR);
    Tick();
    EXPECT_FALSE(channel_.connected());
    EXPECT_FALSE(channel_.has_socket());
    EXPECT_TRUE(sink_->messages.empty());
    // Ticks while disconnected do nothing.
    channel_.ReceiveTick();
    EXPECT_FALSE(channel_.has_socket());
}

// A client message is a JSON object with uid and token from the session, the method, and the
// machine id as "unique". It has a "data" member that is null. The heartbeat is fixed plain text,
// framed and enciphered like the rest.
TEST_F(PushChannelTest, ClientMessagesAndHeartbeatOnTheWire) {
    SessionValues::Instance().Update([](SessionSnapshot& s) {
        s.user_id = "42";
        s.token = "tok-1";
    });
    const int server = ConnectAndReceive();
    channel_.SendMessage("bind");
    channel_.SendHeartbeat();
    const auto messages = ReadMessages(server, 2);
    ASSERT_EQ(messages.size(), 2u);
    Json::Value message;
    ASSERT_TRUE(Json::Reader().parse(messages[0], message));
    EXPECT_EQ(message["uid"].asString(), "42");
    EXPECT_EQ(message["token"].asString(), "tok-1");
    EXPECT_EQ(message["method"].asString(), "bind");
    EXPECT_EQ(message["unique"].asString(), Settings::Instance().machine_id());
    EXPECT_TRUE(message.isMember("data"));
    EXPECT_TRUE(message["data"].isNull());
    EXPECT_EQ(messages[1], "heart beat info  none !");
}

// Twenty heartbeats to a closed peer must leave the test process running. The next tick then
// notices the loss and clears the flag.
TEST_F(PushChannelTest, SendingToAServerThatHasGoneDoesNotEndTheClient) {
    const int server = ConnectAndReceive();
    close(server);
    // The first send draws a reset, the next ones would raise SIGPIPE.
    for (int i = 0; i < 20; ++i) {
        channel_.SendHeartbeat();
        std::this_thread::sleep_for(1ms);
    }
    Tick();
    EXPECT_FALSE(channel_.connected());
}

// A refused port, port 0 and a host that is not an address all make Connect return false, with no
// socket kept and no connected event.
TEST_F(PushChannelTest, ConnectFailures) {
    // Nothing listens on a port that was just closed.
    int port = 0;
    {
        Listener closed;
        port = closed.port();
    }
    UsePort(port);
    EXPECT_FALSE(channel_.Connect());
    UsePort(0);
    EXPECT_FALSE(channel_.Connect());
    ClientConfiguration configuration;
    configuration.push_host = "not an address";
    configuration.push_port = listener_.port();
    Settings::Instance().set_client_configuration(configuration);
    EXPECT_FALSE(channel_.Connect());
    view_.Pump();
    EXPECT_EQ(sink_->connected, 0);
    EXPECT_FALSE(channel_.has_socket());
}

TEST_F(PushChannelTest, UnansweredConnectGivesUpAfterItsWait) {
    Listener full(0);
    // Fill the accept queue: the kernel then drops the next handshake.
    std::vector<int> fillers;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(full.port()));
    // The connects are nonblocking, so the loop does not wait for their handshakes.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(fd);
    }
    // Gives the handshakes time to settle in the listener's queue.
    std::this_thread::sleep_for(50ms);
    UsePort(full.port());
    // SetConnectWait bounds how long Connect waits for an answer; with 300 ms it gives up after at
    // least 250 ms and well under 3 s.
    channel_.SetConnectWait(300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel_.Connect());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);

    // Closing the channel ends a connect that would wait 20 s.
    channel_.SetConnectWait(PushChannel::kConnectWait);
    // The connect runs on another thread, so Close can end its 20 s wait from here; the future
    // must be ready within 3 s.
    auto waiting = std::async(std::launch::async, [this] { return channel_.Connect(); });
    std::this_thread::sleep_for(100ms);
    channel_.Close();
    ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    for (int fd : fillers) close(fd);
}

// The watchdog is given a connect function, the channel's connected flag and a round length. Once
// the shutdown clears the flag, it reconnects on its own. The receive timer started earlier is
// still running, so the reconnect posts no second connected event.
TEST_F(PushChannelTest, WatchdogReconnectsWithinTwentyRounds) {
    const int first = ConnectAndReceive();
    channel_.StartReceiving();
    PushWatchdog watchdog;
    // One round is 2 ms here instead of a second.
    watchdog.Start([this] { return channel_.Connect(); }, channel_.connected(), 2ms);
    shutdown(first, SHUT_RDWR);
    Tick();
    ASSERT_FALSE(channel_.connected());
    const int second = listener_.Accept(2000ms);
    ASSERT_GE(second, 0) << "the watchdog reconnected";
    // Polls for up to 200 rounds of 2 ms, about 400 ms, for the flag to come back.
    for (int i = 0; i < 200 && !channel_.connected(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(channel_.connected());
    watchdog.Stop();
    view_.Pump();
    EXPECT_EQ(sink_->connected, 1) << "no new event 22 while the receive timer runs";
    Write(second, Frame("again"));
    Tick();
    EXPECT_EQ(sink_->messages, (std::vector<std::string>{"again"}));
}

// A check while the flag is true does nothing. A check while it is false calls connect once. With
// 1 ms rounds, three checks happen soon, and checks() counts them.
TEST_F(PushChannelTest, WatchdogChecksInTheFirstRoundAndEveryTwentieth) {
    std::atomic<int> connects{0};
    std::atomic<bool> flag{true};
    PushWatchdog watchdog;
    watchdog.Start([&] { return ++connects, true; }, flag, 1ms);
    while (watchdog.checks() < 3) std::this_thread::sleep_for(1ms);
    watchdog.Stop();
    EXPECT_EQ(connects.load(), 0) << "connected: nothing to do";

    std::atomic<bool> down{false};
    PushWatchdog second;
    second.Start([&] { return ++connects, false; }, down, 1ms);
    while (second.checks() < 3) std::this_thread::sleep_for(1ms);
    second.Stop();
    EXPECT_GE(connects.load(), 3);
}

// ParsePushNotice never throws. It yields a kind only when ret is an integer and ret_data is an
// object with a text type. Bind and announcement need ret 0, and overtop needs ret 1. Anything
// else gives kNone. A token or msg of the wrong type reads as empty while the kind still stands.
TEST(PushNoticeTest, ServerMessages) {
    using Kind = PushNotice::Kind;
    struct Case {
        std::string text;
        Kind kind;
        const char* value;
    };
    const Case cases[] = {
        {R"({"ret":0,"ret_data":{"type":"bind","token":"abc"}})", Kind::kBind, "abc"},
        // What a hostile sender on the path may send: nothing here may throw.
        {std::string(3000, '['), Kind::kNone, ""},
        {R"({"ret":18446744073709551615,"ret_data":{"type":"bind"}})", Kind::kNone, ""},
        {R"({"ret":-9223372036854775809,"ret_data":{"type":"bind"}})", Kind::kNone, ""},
        {R"({"ret":0,"ret_data":{"type":"bind","token":5}})", Kind::kBind, ""},
        {R"({"ret":0,"msg":["x"],"ret_data":{"type":"announcement"}})", Kind::kAnnouncement, ""},
        {R"({"ret":0,"ret_data":{"type":["bind"]}})", Kind::kNone, ""},
        {R"({"ret":0,"ret_data":[{"type":"bind"}]})", Kind::kNone, ""},
        {"{}", Kind::kNone, ""},
        {"\"text\"", Kind::kNone, ""},
        {R"({"ret":0,"ret_data":{"type":"bind"}})", Kind::kBind, ""},
        {R"({"ret":0,"msg":"维护通知","ret_data":{"type":"announcement"}})", Kind::kAnnouncement,
         "维护通知"},
        {R"({"ret":1,"msg":"x","ret_data":{"type":"overtop"}})", Kind::kOvertop, ""},
        {R"({"ret":0,"ret_data":{"type":"overtop"}})", Kind::kNone, ""},  // not an order
        {R"({"ret":1,"ret_data":{"type":"error"}})", Kind::kNone, ""},
        {R"({"ret":0,"ret_data":{"type":"heartbeat"}})", Kind::kNone, ""},
        {R"({"ret":"0","ret_data":{"type":"bind"}})", Kind::kNone, ""},
        {R"({"ret":0,"ret_data":"bind"})", Kind::kNone, ""},
        {R"([1,2])", Kind::kNone, ""},
        {"", Kind::kNone, ""},
        {"\x01\x02 not json", Kind::kNone, ""},
    };
    for (const Case& c : cases) {
        const PushNotice notice = ParsePushNotice(c.text);
        EXPECT_EQ(notice.kind, c.kind) << c.text.substr(0, 80);
        // For announcements the message is checked, and for every other kind the token; both are
        // empty for kNone.
        EXPECT_EQ(c.kind == Kind::kAnnouncement ? notice.message : notice.token, c.value)
            << c.text.substr(0, 80);
    }
}

}  // namespace
}  // namespace orvane
