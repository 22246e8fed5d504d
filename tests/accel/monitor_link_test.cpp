// The client's end of the monitor link: the record's bytes, its GBK texts,
// and real datagrams between the link and a stand-in monitor socket on
// loopback. The link listens on a port of the system's choosing here, so the
// tests never meet a running client on the well-known port.
#include "accel/monitor_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/fake_timers.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Assembles a little-endian 32-bit value from four bytes. The top byte is cast to uint32_t before
// the shift by 24: a byte of 0x80 or more, promoted to int and shifted, would overflow a signed
// int.
uint32_t ReadLe(const MonitorLinkBytes& bytes, std::size_t offset) {
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// strnlen stops at the first NUL or at size, whichever comes first, so a field with no NUL comes
// back as all size bytes and nothing past the field is read.
std::string FieldText(const MonitorLinkBytes& bytes, std::size_t offset, std::size_t size) {
    const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(start, strnlen(start, size));
}

// --- the record --------------------------------------------------------------

TEST(MonitorLinkRecordTest, ByteLayout) {
    MonitorLinkRecord record;
    record.type = static_cast<int32_t>(LinkMessageType::ProxyBegin);
    const uint8_t node[4] = {10, 20, 30, 40};
    std::memcpy(&record.node_ip, node, 4);
    record.tunnel_if_index = 0x01020304;
    record.sequence = -2;
    record.latency_ms = 300;
    SetLinkText(record.mode_name, "模式四");
    SetLinkText(record.game_name, "Game (Area)");
    SetLinkText(record.area_name, "Area");
    SetLinkText(record.logo_path, "/opt/orvane/temp/logo/7.png");

    // The expected offsets add up to the full record: type 0, node 4, interface index 8, sequence
    // 12, latency 16, then texts of 56, 40, 40 and 260 bytes at 20, 76, 116 and 156, ending at
    // 416.
    const MonitorLinkBytes bytes = EncodeLinkRecord(record);
    ASSERT_EQ(bytes.size(), 416u);
    // Numbers are stored little-endian: 0x01020304 becomes 4 3 2 1, and -2 becomes FE FF FF FF.
    // Latency 300 is 0x012C, giving 2C 01 00 00. The node address is copied byte for byte, so 10
    // 20 30 40 keep their order.
    EXPECT_EQ(
        Bytes(bytes.begin(), bytes.begin() + 20),
        (Bytes{2, 0, 0, 0, 10, 20, 30, 40, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 1, 0, 0}));
    // The mode name is compared against its GBK form, not the UTF-8 literal, so the record holds
    // GBK text.
    EXPECT_EQ(FieldText(bytes, 20, 56), platform::Utf8ToGbk("模式四"));
    EXPECT_EQ(FieldText(bytes, 76, 40), "Game (Area)");
    EXPECT_EQ(FieldText(bytes, 116, 40), "Area");
    EXPECT_EQ(FieldText(bytes, 156, 260), "/opt/orvane/temp/logo/7.png");
    // Every byte after a text's NUL is zero.
    EXPECT_TRUE(std::all_of(bytes.begin() + 76 + 11, bytes.begin() + 116,
                            [](uint8_t b) { return b == 0; }));

    // Decoding and then re-encoding must give back the very same 416 bytes, including the zero
    // padding after each text.
    const auto decoded = DecodeLinkRecord(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(EncodeLinkRecord(*decoded), bytes);
}

TEST(MonitorLinkRecordTest, ShortAndGarbageDatagrams) {
    // Fewer than four bytes cannot hold the type, so these give no record at all.
    EXPECT_FALSE(DecodeLinkRecord(Bytes{}).has_value());
    EXPECT_FALSE(DecodeLinkRecord(Bytes{6, 0, 0}).has_value());
    // Missing bytes read as zeros.
    const auto short_one = DecodeLinkRecord(Bytes{6, 0, 0, 0, 9});
    // Five bytes are enough: the type is 6, the fifth byte lands in node_ip as 9, and every later
    // field is zero.
    ASSERT_TRUE(short_one.has_value());
    EXPECT_EQ(short_one->type, 6);
    EXPECT_EQ(short_one->node_ip, 9u);
    EXPECT_EQ(short_one->sequence, 0);
    // Texts without a NUL end at their field's end; bytes past 416 are not read.
    Bytes garbage(500, 0xB0);
    const auto decoded = DecodeLinkRecord(garbage);
    ASSERT_TRUE(decoded.has_value());
    // Each length is one less than its field (56, 40 and 260), so the decoder ends every text with
    // a NUL in its last byte.
    EXPECT_EQ(strlen(decoded->mode_name), 55u);
    EXPECT_EQ(strlen(decoded->game_name), 39u);
    EXPECT_EQ(strlen(decoded->logo_path), 259u);
}

struct TextCase {
    const char* name;
    std::string utf8;
    std::string gbk;  // expected field content
};

class LinkTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(LinkTextTest, FitsTheFieldOnCharacterBoundaries) {
    char field[40];
    // The field is filled with 'Z' first, so any byte SetLinkText does not write would show up in
    // the length or in the zero check below.
    std::memset(field, 'Z', sizeof(field));
    SetLinkText(field, GetParam().utf8);
    const std::size_t length = strnlen(field, sizeof(field));
    ASSERT_LT(length, sizeof(field)) << "no terminating NUL";
    EXPECT_EQ(std::string(field, length), GetParam().gbk);
    for (std::size_t i = length; i < sizeof(field); ++i) EXPECT_EQ(field[i], 0) << i;
}

const std::string k40Latin(40, 'g');
// "王" takes three bytes in UTF-8 and two in GBK, so 20 of them are 60 bytes in, 40 bytes out.
const std::string k20Han = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "王";
    return text;
}();

// Each case's name becomes its test name. In ChineseCutOnBoundary, substr(0, 57) is the first 19
// characters, 38 GBK bytes. MixedCutBeforeCharacter drops the whole character instead of keeping
// half of it. NotInGbk expects a character with no GBK form to become '?'.
INSTANTIATE_TEST_SUITE_P(
    Texts, LinkTextTest,
    ::testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"Latin", "Dota 2", "Dota 2"},
        TextCase{"LatinCutTo39", k40Latin, std::string(39, 'g')},
        TextCase{"Chinese", "英雄联盟(电信一区)", platform::Utf8ToGbk("英雄联盟(电信一区)")},
        // 20 two-byte characters are 40 bytes: 19 fit with the NUL.
        TextCase{"ChineseCutOnBoundary", k20Han, platform::Utf8ToGbk(k20Han.substr(0, 19 * 3))},
        // 38 bytes of Latin, then a two-byte character that would end at 40.
        TextCase{"MixedCutBeforeCharacter", std::string(38, 'a') + "王", std::string(38, 'a')},
        TextCase{"NotInGbk", "A😀B", "A?B"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the link with a monitor -------------------------------------------------

// A monitor stand-in: its own socket on loopback, talking to the link's port.
class Monitor {
  public:
    Monitor() {
        EXPECT_TRUE(socket_.Open());
        // Port 0 lets the system choose a free port; port() reads it back for the link to reply
        // to.
        EXPECT_TRUE(socket_.Bind("127.0.0.1", 0));
        socket_.SetReceiveTimeout(1000);
    }
    uint16_t port() const { return socket_.local_port(); }

    void Send(const Bytes& datagram, uint16_t to) {
        ASSERT_EQ(socket_.SendTo(datagram.data(), datagram.size(), "127.0.0.1", to),
                  static_cast<long>(datagram.size()));
    }
    // The type goes in byte 0 only, the low byte of the little-endian type field; all other bytes
    // stay zero.
    void Ask(LinkMessageType type, uint16_t to) {
        Bytes request(416, 0);
        request[0] = static_cast<uint8_t>(type);
        Send(request, to);
    }
    // The next datagram, or an empty one when none comes within the time.
    Bytes Next(int timeout_ms = 1000) {
        if (!socket_.WaitReadable(timeout_ms)) return {};
        // The buffer is larger than a record, so a reply longer than 416 bytes shows up as a wrong
        // size instead of being cut.
        Bytes datagram(600, 0);
        const long got = socket_.Receive(datagram.data(), datagram.size());
        // A failed receive reads as an empty datagram, the same as a timeout.
        datagram.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return datagram;
    }
    // A datagram of the wrong size fails the check but is still copied, padded with zeros or cut
    // to 416 bytes.
    MonitorLinkBytes NextRecord() {
        const Bytes datagram = Next();
        MonitorLinkBytes bytes{};
        EXPECT_EQ(datagram.size(), 416u);
        std::copy_n(datagram.begin(), std::min<std::size_t>(datagram.size(), 416), bytes.begin());
        return bytes;
    }

  private:
    UdpSocket socket_;
};

class MonitorLinkTest : public ::testing::Test {
  protected:
    // The link is built with port 0, so Start must end up on a port the system chose; zero here
    // means the bind failed.
    void SetUp() override {
        link_.Start();
        ASSERT_NE(link_.bound_port(), 0);
    }
    // One timer tick. Loopback hands a datagram over while it is sent; the
    // pause only covers a machine too busy to run the receiving side at once.
    void Tick() {
        usleep(5000);
        timers_.Fire(link_.timer_id());
    }
    void StartAcceleration() {
        link_.SetProxyInfo(true, 42, "10.20.30.40", "模式四", "英雄联盟(电信一区)", "电信一区",
                           "/opt/orvane/temp/logo/2001_3.png");
    }

    // timers_ is declared before link_, so it is built first and destroyed last.
    test::FakeTimers timers_;
    MonitorLink link_{0};
    Monitor monitor_;
};

TEST_F(MonitorLinkTest, StartPollsEveryHalfSecond) {
    EXPECT_NE(link_.timer_id(), 0);
    EXPECT_EQ(timers_.Period(link_.timer_id()), 500);
    EXPECT_EQ(link_.record().sequence, 0);
}

TEST_F(MonitorLinkTest, FindServerComesBackWithOnlyTheTypeChanged) {
    Bytes request(416);
    // Every byte gets a different value, so the comparison below shows that all bytes after the
    // type come back unchanged. The type bytes are then zeroed to make a FindServer request.
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 7 + 3);
    request[0] = request[1] = request[2] = request[3] = 0;
    monitor_.Send(request, link_.bound_port());
    ::testing::internal::CaptureStdout();
    Tick();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const Bytes answer = monitor_.Next();
    Bytes expected = request;
    // Only the type changes, from the request's 0 to the answer's 1.
    expected[0] = 1;
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(link_.last_peer_port(), monitor_.port());
    // Two spaces come before "send" and one before the newline.
    EXPECT_EQ(printed, "net check main port " + std::to_string(monitor_.port()) + "  send 416 \n");
}

TEST_F(MonitorLinkTest, ProxyInfoBeforeAnyAcceleration) {
    monitor_.Ask(LinkMessageType::GetProxyInfo, link_.bound_port());
    ::testing::internal::CaptureStdout();
    Tick();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const MonitorLinkBytes answer = monitor_.NextRecord();
    // Type 3 with nothing else set is the answer when no acceleration has begun.
    EXPECT_EQ(ReadLe(answer, 0), 3u);
    EXPECT_TRUE(std::all_of(answer.begin() + 4, answer.end(), [](uint8_t b) { return b == 0; }))
        << "texts empty, sequence 0, everything else zero";
    EXPECT_EQ(printed, "send proxy info to port " + std::to_string(monitor_.port()) + " \n");
}

TEST_F(MonitorLinkTest, SequenceFollowsStartLatencyAndStop) {
    // The monitor makes itself known first.
    monitor_.Ask(LinkMessageType::FindServer, link_.bound_port());
    Tick();
    ASSERT_EQ(monitor_.Next().size(), 416u);

    StartAcceleration();
    link_.SendProxyInfo();  // unasked
    const MonitorLinkBytes begin = monitor_.NextRecord();
    EXPECT_EQ(ReadLe(begin, 0), 2u);
    EXPECT_EQ(Bytes(begin.begin() + 4, begin.begin() + 8), (Bytes{10, 20, 30, 40}));
    EXPECT_EQ(ReadLe(begin, 8), 42u);
    const uint32_t start_sequence = ReadLe(begin, 12);
    // The first SetProxyInfo raises the sequence from 0 to 1.
    EXPECT_EQ(start_sequence, 1u);
    EXPECT_EQ(FieldText(begin, 20, 56), platform::Utf8ToGbk("模式四"));
    EXPECT_EQ(FieldText(begin, 76, 40), platform::Utf8ToGbk("英雄联盟(电信一区)"));
    EXPECT_EQ(FieldText(begin, 116, 40), platform::Utf8ToGbk("电信一区"));
    EXPECT_EQ(FieldText(begin, 156, 260), "/opt/orvane/temp/logo/2001_3.png");

    // Each SetLatency raises the sequence by one and keeps only the newest value, so 35 and then
    // 38 leave latency 38 at sequence 3.
    link_.SetLatency(35);
    link_.SetLatency(38);
    // Nothing goes out for a latency until the monitor asks.
    EXPECT_TRUE(monitor_.Next(100).empty());
    // Asking does not change the sequence; only SetProxyInfo and SetLatency raise it.
    for (int i = 0; i < 2; ++i) {
        monitor_.Ask(LinkMessageType::GetPingValue, link_.bound_port());
        Tick();
        const MonitorLinkBytes ping = monitor_.NextRecord();
        EXPECT_EQ(ReadLe(ping, 0), 4u);
        EXPECT_EQ(ReadLe(ping, 16), 38u);
        // Asked twice without a new latency: the same sequence.
        EXPECT_EQ(ReadLe(ping, 12), start_sequence + 2);
    }

    link_.SetProxyInfo(false, 0, "", "", "", "", "");
    link_.SendProxyInfo();
    const MonitorLinkBytes stopped = monitor_.NextRecord();
    EXPECT_EQ(ReadLe(stopped, 0), 3u);
    // Stopping raises the sequence once more: 1 at start, plus 2 latencies, plus 1 for the stop,
    // gives 4.
    EXPECT_EQ(ReadLe(stopped, 12), start_sequence + 1 + 2);
    // The last acceleration's values stay.
    EXPECT_EQ(Bytes(stopped.begin() + 4, stopped.begin() + 12),
              Bytes(begin.begin() + 4, begin.begin() + 12));
    // Bytes 12 to 20 are left out of this comparison because the sequence and the latency have
    // both changed since the start.
    EXPECT_EQ(Bytes(stopped.begin() + 20, stopped.end()), Bytes(begin.begin() + 20, begin.end()));

    // Asked afterwards: still type 3 with those values.
    monitor_.Ask(LinkMessageType::GetProxyInfo, link_.bound_port());
    Tick();
    const MonitorLinkBytes asked = monitor_.NextRecord();
    EXPECT_EQ(ReadLe(asked, 0), 3u);
    EXPECT_EQ(Bytes(asked.begin() + 4, asked.end()), Bytes(stopped.begin() + 4, stopped.end()));
}

TEST_F(MonitorLinkTest, NewAccelerationReplacesTextsWhole) {
    StartAcceleration();
    // A second SetProxyInfo while already accelerating raises the sequence to 2 and rewrites each
    // text field in full.
    link_.SetProxyInfo(true, 43, "10.20.30.41", "驱动模式", "Dota 2", "Asia", "/x.png");
    const MonitorLinkRecord& record = link_.record();
    EXPECT_STREQ(record.game_name, "Dota 2");
    // No tail of the longer name before.
    EXPECT_TRUE(std::all_of(std::begin(record.game_name) + 6, std::end(record.game_name),
                            [](char c) { return c == 0; }));
    EXPECT_EQ(record.tunnel_if_index, 43);
    EXPECT_EQ(record.sequence, 2);
}

// Both requests arrive before the first tick, but each tick answers only one. The later Fire calls
// skip the pause because the second request is already waiting.
TEST_F(MonitorLinkTest, OneDatagramPerTick) {
    monitor_.Ask(LinkMessageType::FindServer, link_.bound_port());
    monitor_.Ask(LinkMessageType::GetProxyInfo, link_.bound_port());
    Tick();
    const Bytes first = monitor_.Next();
    ASSERT_EQ(first.size(), 416u);
    EXPECT_EQ(first[0], 1);
    EXPECT_TRUE(monitor_.Next(100).empty()) << "the second waits for the next tick";
    timers_.Fire(link_.timer_id());
    const Bytes second = monitor_.Next();
    ASSERT_EQ(second.size(), 416u);
    EXPECT_EQ(second[0], 3);
    // A tick with nothing waiting does nothing.
    timers_.Fire(link_.timer_id());
    EXPECT_TRUE(monitor_.Next(100).empty());
}

// Only FindServer and GetProxyInfo get answers here; GetPingValue gets one in
// SequenceFollowsStartLatencyAndStop. Types 1, 2, 4 and 7, all-0xFF bytes (type -1) and datagrams
// under four bytes get none.
TEST_F(MonitorLinkTest, OtherTypesAndShortDatagramsGetNoAnswer) {
    auto typed = [](uint8_t type) {
        Bytes datagram(416, 0);
        datagram[0] = type;
        return datagram;
    };
    const std::vector<Bytes> ignored = {
        typed(1),                                              // the client's own answer types
        typed(2),       typed(4), typed(7), Bytes(416, 0xFF),  // type -1
        Bytes{0, 0, 0},                                        // too short to hold a type
        Bytes{},
    };
    for (const Bytes& datagram : ignored) {
        monitor_.Send(datagram, link_.bound_port());
        Tick();
        EXPECT_TRUE(monitor_.Next(100).empty()) << "datagram of " << datagram.size() << " bytes";
    }
    // The sender is remembered all the same.
    EXPECT_EQ(link_.last_peer_port(), monitor_.port());
}

// The first request fills the link's receive side with 0xAB. The second, six bytes long, must be
// answered with zeros past byte 6, not with those leftover bytes.
TEST_F(MonitorLinkTest, ShortFindServerIsAnsweredWithZerosNotOldBytes) {
    Bytes full(416, 0xAB);
    std::fill_n(full.begin(), 4, 0);
    monitor_.Send(full, link_.bound_port());
    Tick();
    ASSERT_EQ(monitor_.Next().size(), 416u);
    // The short request's two payload bytes come back at offsets 4 and 5, and everything after
    // them is zero.
    monitor_.Send(Bytes{0, 0, 0, 0, 0x11, 0x22}, link_.bound_port());
    Tick();
    Bytes expected(416, 0);
    expected[0] = 1;
    expected[4] = 0x11;
    expected[5] = 0x22;
    EXPECT_EQ(monitor_.Next(), expected);
}

// The link keeps one peer address, and each request that arrives replaces it.
TEST_F(MonitorLinkTest, UnaskedMessagesGoToTheLastSender) {
    Monitor other;
    monitor_.Ask(LinkMessageType::FindServer, link_.bound_port());
    Tick();
    ASSERT_FALSE(monitor_.Next().empty());
    other.Ask(LinkMessageType::FindServer, link_.bound_port());
    Tick();
    ASSERT_FALSE(other.Next().empty());

    // The unasked ProxyBegin goes to `other`, the last monitor to send a request; the first
    // monitor gets nothing.
    StartAcceleration();
    link_.SendProxyInfo();
    EXPECT_EQ(ReadLe(other.NextRecord(), 0), 2u);
    EXPECT_TRUE(monitor_.Next(100).empty());
}

TEST(MonitorLinkAloneTest, NobodyAskedYetAndPortTaken) {
    test::FakeTimers timers;
    // A program that already holds the port.
    UdpSocket holder;
    ASSERT_TRUE(holder.Open());
    ASSERT_TRUE(holder.Bind("127.0.0.1", 0));
    // The port is already bound by holder, so the link's bind fails. The timer is still set up,
    // and the later calls must neither fail nor send anything.
    MonitorLink link(holder.local_port());
    link.Start();
    EXPECT_EQ(link.bound_port(), 0) << "the link stays silent";
    EXPECT_NE(link.timer_id(), 0);
    // Unasked messages before any monitor spoke reach nobody; nothing breaks.
    link.SetProxyInfo(true, 1, "1.2.3.4", "模式一", "g", "a", "p");
    link.SendProxyInfo();
    link.SetLatency(20);
    timers.Fire(link.timer_id());
    EXPECT_EQ(link.last_peer_port(), 0);
    // The sequence is 2: one for SetProxyInfo and one for SetLatency. SendProxyInfo and the timer
    // firing leave it alone even though no peer exists.
    EXPECT_EQ(link.record().sequence, 2);
    EXPECT_EQ(link.record().latency_ms, 20);
    EXPECT_EQ(link.record().type, 4) << "a latency makes the record a ping value";
}

}  // namespace
}  // namespace orvane
