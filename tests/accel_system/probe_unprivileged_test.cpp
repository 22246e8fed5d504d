// The latency probe through its shared echo engine, each test in a network
// namespace of its own (root is needed to make one; CI runs as root):
//  - which socket kind is opened for root and for an ordinary user, by what
//    net.ipv4.ping_group_range admits inside the namespace;
//  - an ordinary user with ping sockets measures a 20 ms path as ping does;
//  - a reply from any other address than the probed one is not counted;
//  - 500 addresses of a node list are measured on a bounded number of
//    threads and sockets.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accel/latency_probe.h"
#include "accel/node_store.h"
#include "accel/node_store_support.h"
#include "accel/probe_service.h"
#include "platform/icmp_socket.h"
#include "platform/process.h"
#include "support/delayed_echo_peer.h"
#include "support/netns.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using platform::IcmpSocketKind;
using test::RunInNamespace;
using namespace std::chrono_literals;

using test::AllowPingSockets;
using test::BecomeOrdinaryUser;
constexpr const char* kAllGroups = test::kAllPingGroups;
constexpr const char* kNoGroup = test::kNoPingGroup;

uint32_t Address(const std::string& text) {
    in_addr address{};
    EXPECT_EQ(inet_aton(text.c_str(), &address), 1) << text;
    return address.s_addr;
}

// --- which kind --------------------------------------------------------------

struct KindCase {
    const char* name;
    const char* group_range;
    bool ordinary_user;
    IcmpSocketKind expected;
};

class SocketKindTest : public ::testing::TestWithParam<KindCase> {};

// Root always opens a ping socket when the range admits it; it falls back to a raw socket only
// when the range refuses one, and an ordinary user gets neither kind when refused.
TEST_P(SocketKindTest, PingSocketFirstRawOnlyWhenRefused) {
    const KindCase& c = GetParam();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([&] {
        // The range is set while the process is still root, and rights are dropped only
        // afterwards, so every socket below is opened under the final setting.
        ASSERT_TRUE(AllowPingSockets(c.group_range));
        if (c.ordinary_user) {
            ASSERT_TRUE(BecomeOrdinaryUser());
        }
        // Opened on its own, apart from the probe's engine, to read the kind and open error that
        // the same rules choose.
        platform::IcmpSocket socket;
        EXPECT_EQ(socket.kind(), c.expected);
        EXPECT_EQ(socket.valid(), c.expected != IcmpSocketKind::kNone);
        // Refused a ping socket, the ordinary user then cannot open a raw socket either, since
        // that needs CAP_NET_RAW.
        if (c.expected == IcmpSocketKind::kNone) {
            // Both were tried, each with its reason.
            EXPECT_NE(socket.open_error().find("ping socket: "), std::string::npos)
                << socket.open_error();
            EXPECT_NE(socket.open_error().find("raw socket: "), std::string::npos)
                << socket.open_error();
            LatencyProbe probe;
            EXPECT_FALSE(probe.ready());
            EchoResult result;
            const auto start = Clock::now();
            // With no socket, Ping must fail at once rather than spend its 500 ms timeout; the 100
            // ms bound checks exactly that.
            EXPECT_FALSE(probe.Ping("127.0.0.1", &result, 500));
            EXPECT_LT(Clock::now() - start, 100ms);
        } else {
            EXPECT_EQ(socket.open_error(), "");
            LatencyProbe probe;
            ASSERT_TRUE(probe.ready());
            EXPECT_EQ(probe.kind(), c.expected);
            EchoResult result;
            ASSERT_TRUE(probe.Ping("127.0.0.2", &result, 2000));
            EXPECT_EQ(result.data_bytes, 32);
            EXPECT_GT(result.ttl, 0u);
            EXPECT_LT(result.rtt_ms, 100u);
        }
    }));
}

// The four cases cross root or ordinary user with ping sockets admitted or refused; the name
// generator turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Rights, SocketKindTest,
    ::testing::Values(KindCase{"RootWithPingSockets", kAllGroups, false, IcmpSocketKind::kPing},
                      KindCase{"RootWithoutPingSockets", kNoGroup, false, IcmpSocketKind::kRaw},
                      KindCase{"UserWithPingSockets", kAllGroups, true, IcmpSocketKind::kPing},
                      KindCase{"UserWithoutPingSockets", kNoGroup, true, IcmpSocketKind::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// --- an ordinary user against ping ---------------------------------------------

TEST(UnprivilegedProbeTest, OrdinaryUserMeasuresTheDelayedPathAsPingDoes) {
    // Thirty samples spaced 200 ms apart, the same pace as ping's "-c 30 -i 0.2" below, against a
    // peer that holds each echo for 20 ms.
    constexpr int kSamples = 30;
    constexpr auto kSpacing = 200ms;
    constexpr double kPeerDelayMs = 20;
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([&] {
        ASSERT_TRUE(AllowPingSockets(kAllGroups));
        std::string error;
        // The peer is started while still root, before BecomeOrdinaryUser drops rights.
        const auto peer = test::DelayedEchoPeer::Start({}, &error);
        ASSERT_NE(peer, nullptr) << error;
        ASSERT_TRUE(BecomeOrdinaryUser());

        LatencyProbe probe;
        ASSERT_TRUE(probe.ready());
        ASSERT_EQ(probe.kind(), IcmpSocketKind::kPing);
        EchoResult warm_up;  // resolves the peer's link address before anything is timed
        ASSERT_TRUE(probe.Ping(test::kEchoPeerAddress, &warm_up, kNoReplyMs));

        std::string ping_output;
        std::optional<int> ping_status;
        // ping runs on its own thread for its thirty samples, about 6 s, with a 30 s limit on the
        // program, while this thread probes at the same pace.
        std::thread ping([&] {
            ping_status =
                platform::RunProgram({"/usr/bin/ping", "-n", "-c", std::to_string(kSamples), "-i",
                                      "0.2", test::kEchoPeerAddress},
                                     &ping_output, 30000);
        });
        std::vector<double> ours;
        // Starting half a spacing in puts each of our echoes about 100 ms from ping's, so the two
        // streams interleave instead of sending together.
        auto next = Clock::now() + kSpacing / 2;
        for (int i = 0; i < kSamples; ++i) {
            // Sleeping until a running deadline keeps the spacing from drifting by the time each
            // Ping takes.
            std::this_thread::sleep_until(next);
            next += kSpacing;
            EchoResult result;
            if (probe.Ping(test::kEchoPeerAddress, &result, kNoReplyMs)) {
                ours.push_back(result.rtt_ms);
            }
        }
        ping.join();
        // ping must have run and exited with status 0; otherwise its output is printed.
        ASSERT_TRUE(ping_status && *ping_status == 0) << ping_output;
        const std::vector<double> theirs = test::PingTimes(ping_output);
        ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kSamples)) << ping_output;
        EXPECT_EQ(ours.size(), static_cast<std::size_t>(kSamples));
        const double our_median = test::Median(ours);
        const double ping_median = test::Median(theirs);
        // Our median must be at least the peer's 20 ms delay and lie within 1 ms of ping's median
        // on the same path.
        EXPECT_GE(our_median, kPeerDelayMs);
        EXPECT_LE(std::fabs(our_median - ping_median), 1.0)
            << "probe median " << our_median << " ms, ping median " << ping_median << " ms";
    }));
}

// --- a responder on lo ---------------------------------------------------------

uint16_t WireChecksum(const uint8_t* data, std::size_t size) {
    // Internet checksum: big-endian 16-bit words are summed, an odd last byte counts as a high
    // byte, carries are folded back and the result is inverted; for example the bytes 08 00 00 00
    // sum to 0x0800 and give 0xF7FF.
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    if (i < size) sum += static_cast<uint32_t>(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Answers the echo requests of this namespace itself (the kernel's own
// replies are turned off): optionally at once with a reply forged to come
// from another address, and, unless told not to, `delay` later with the
// reply from the address that was probed. Each reply carries the request's
// identifier, sequence and payload.
class LoopbackResponder {
  public:
    // What the responder does with each echo request it sees.
    struct Options {
        // When set, each request is also answered at once by a reply whose source is this address.
        std::optional<std::string> forged_from;
        // When false, the probed address never answers.
        bool genuine = true;
        // How long the genuine reply waits after its request was seen.
        std::chrono::milliseconds delay{0};
    };

    explicit LoopbackResponder(Options options) : options_(std::move(options)) {
        // watch_ receives every ICMP datagram together with its IP header; send_ is an IPPROTO_RAW
        // socket, so every packet sent on it carries its own IP header.
        watch_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        send_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        // ICMP_FILTER drops the types whose bit is set; clearing only bit 8 lets echo requests
        // alone through, so the responder never sees its own type 0 replies.
        const uint32_t only_requests = ~(1U << 8);
        constexpr int kIcmpFilter = 1;  // ICMP_FILTER
        // A 4 MiB receive buffer, forced past the usual limit, so a burst of requests such as the
        // scale test's 500 waits in the queue instead of being dropped.
        const int big = 4 << 20;
        // ok_ is true only if every step succeeds, in this order; the last one turns off the
        // kernel's own echo replies so that only this responder answers, and the thread is started
        // only then.
        ok_ =
            watch_ >= 0 && send_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0 &&
            setsockopt(watch_, SOL_RAW, kIcmpFilter, &only_requests, sizeof(only_requests)) == 0 &&
            setsockopt(watch_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big)) == 0 &&
            test::WriteProcSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
        if (ok_) thread_ = std::thread([this] { Loop(); });
    }
    // The byte on the stop pipe wakes poll in Loop, which returns; the descriptors are closed only
    // after the join, so the thread never touches a closed one.
    ~LoopbackResponder() {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {watch_, send_, stop_[0], stop_[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    bool ok() const { return ok_; }

  private:
    // A reply waiting to be sent: when it is due, the whole IP datagram, and the network-order
    // address it goes to.
    struct Due {
        Clock::time_point at;
        std::vector<uint8_t> packet;
        uint32_t to_be;
    };

    // An IP datagram from `from` to `to` holding the echo reply.
    static std::vector<uint8_t> ReplyPacket(const uint8_t* icmp, std::size_t size, uint32_t from_be,
                                            uint32_t to_be) {
        // A 20-byte IP header without options, followed by the ICMP message copied from the
        // request.
        std::vector<uint8_t> packet(20 + size, 0);
        // IP version 4 with a header length of 5 four-byte words.
        packet[0] = 0x45;
        // TTL 64; the total length, identification and header checksum stay zero, and the Linux
        // kernel fills them in for IPPROTO_RAW sends.
        packet[8] = 64;
        packet[9] = IPPROTO_ICMP;
        std::memcpy(&packet[12], &from_be, 4);
        std::memcpy(&packet[16], &to_be, 4);
        // Copying the request keeps its identifier, sequence and payload; only the type and the
        // checksum change below.
        std::memcpy(&packet[20], icmp, size);
        packet[20] = 0;  // echo reply
        // The checksum field must read zero while the sum is taken over the whole ICMP message.
        packet[22] = packet[23] = 0;
        const uint16_t sum = WireChecksum(&packet[20], size);
        packet[22] = static_cast<uint8_t>(sum >> 8);
        packet[23] = static_cast<uint8_t>(sum);
        return packet;
    }

    void SendPacket(const Due& due) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = due.to_be;
        sendto(send_, due.packet.data(), due.packet.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    void Loop() {
        std::deque<Due> pending;
        uint8_t buffer[1024];
        for (;;) {
            // -1 makes poll block until a request or the stop byte arrives; with replies pending
            // it waits only until the earliest of them is due.
            int wait_ms = -1;
            if (!pending.empty()) {
                const auto left = pending.front().at - Clock::now();
                // Rounded up so poll does not wake just short of the due time and spin: 12.3 ms
                // left waits 13 ms, and an overdue entry waits 0.
                wait_ms = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
            pollfd fds[2] = {{watch_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // EINTR falls through so that due replies still go out; any other poll error ends the
            // loop.
            if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            // Drained with MSG_DONTWAIT until recv has nothing left, so every queued request is
            // handled on each wake-up.
            while ((fds[0].revents & POLLIN) != 0) {
                const ssize_t got = recv(watch_, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (got <= 0) break;
                // IP header length from the low nibble, in four-byte words; an 8-byte ICMP header
                // must follow it and its type must be 8, an echo request.
                const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
                if (static_cast<std::size_t>(got) < header + 8 || buffer[header] != 8) continue;
                uint32_t source;
                uint32_t probed;
                // Bytes 12 and 16 of the IP header: the requester's address, where every reply
                // goes, and the address the request was sent to, which the genuine reply comes
                // from.
                std::memcpy(&source, &buffer[12], 4);
                std::memcpy(&probed, &buffer[16], 4);
                const std::size_t size = static_cast<std::size_t>(got) - header;
                // The forged reply goes out at once, so it always arrives ahead of the genuine
                // one.
                if (options_.forged_from) {
                    SendPacket(
                        {Clock::now(),
                         ReplyPacket(buffer + header, size, Address(*options_.forged_from), source),
                         source});
                }
                if (options_.genuine) {
                    // Every entry gets the same delay, so the deque stays ordered by due time and
                    // its front is always the earliest.
                    pending.push_back({Clock::now() + options_.delay,
                                       ReplyPacket(buffer + header, size, probed, source), source});
                }
            }
            // Sends everything now due, whether this wake-up came from a request or from the
            // timeout.
            while (!pending.empty() && pending.front().at <= Clock::now()) {
                SendPacket(pending.front());
                pending.pop_front();
            }
        }
    }

    Options options_;
    int watch_ = -1;
    int send_ = -1;
    // Read end polled by Loop, write end written by the destructor.
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    std::thread thread_;
};

// --- forged replies ------------------------------------------------------------

struct ForgedCase {
    const char* name;
    // The only socket kind the probe's engine is allowed to open.
    IcmpSocketKind kind;
    bool genuine;  // the probed address answers 40 ms later
};

class ForgedReplyTest : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(ForgedReplyTest, ReplyFromAnotherAddressIsNotCounted) {
    const ForgedCase& c = GetParam();
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([&] {
        ASSERT_TRUE(AllowPingSockets(kAllGroups));
        LoopbackResponder responder({"127.0.0.3", c.genuine, 40ms});
        ASSERT_TRUE(responder.ok());
        // The engine gets a socket limited to the single kind in the list, so ping and raw sockets
        // are each tested whatever the fallback order would pick.
        LatencyProbe probe(std::make_shared<EchoEngine>(
            std::make_unique<platform::IcmpSocket>(std::initializer_list{c.kind})));
        ASSERT_EQ(probe.kind(), c.kind);
        // Three echoes in a row, each checked on its own.
        for (int i = 0; i < 3; ++i) {
            EchoResult result;
            // Without a genuine reply, Ping must return false even though a reply with the
            // request's identifier and sequence came back from 127.0.0.3.
            const bool answered = probe.Ping("127.0.0.2", &result, kNoReplyMs);
            EXPECT_EQ(answered, c.genuine) << "probe " << i;
            // The forged reply came at once; only the one 40 ms later counts.
            if (answered) {
                EXPECT_GE(result.rtt_ms, 40u) << "probe " << i;
            }
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ForgedReplyTest,
    ::testing::Values(ForgedCase{"PingSocketOnlyForged", IcmpSocketKind::kPing, false},
                      ForgedCase{"PingSocketForgedThenGenuine", IcmpSocketKind::kPing, true},
                      ForgedCase{"RawSocketOnlyForged", IcmpSocketKind::kRaw, false},
                      ForgedCase{"RawSocketForgedThenGenuine", IcmpSocketKind::kRaw, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- 500 nodes -----------------------------------------------------------------

int CountEntries(const char* folder, const char* link_prefix) {
    // Returns -1 when the folder cannot be opened; names starting with a dot are skipped, and with
    // a link prefix only links whose target starts with it are counted.
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (link_prefix == nullptr) {
            ++count;
            continue;
        }
        // readlink writes no terminating zero, so the buffer starts zeroed and keeps one byte
        // free; a longer target is cut short, which a prefix check tolerates.
        char target[64] = {};
        const std::string path = std::string(folder) + "/" + entry->d_name;
        if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 &&
            std::strncmp(target, link_prefix, std::strlen(link_prefix)) == 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// /proc/self/task holds one entry per thread of this process.
int Threads() { return CountEntries("/proc/self/task", nullptr); }
// Socket descriptors appear in /proc/self/fd as links to "socket:[inode]".
int Sockets() { return CountEntries("/proc/self/fd", "socket:["); }

TEST(ProbeScaleTest, FiveHundredNodesOnBoundedThreadsAndSockets) {
    constexpr int kNodes = 500;
    ORVANE_EXPECT_NAMESPACE_PASSED(RunInNamespace([&] {
        ASSERT_TRUE(AllowPingSockets(kAllGroups));
        // Every address answers 150 ms after its request, with no forged replies.
        LoopbackResponder responder({std::nullopt, true, 150ms});
        ASSERT_TRUE(responder.ok());
        // Events left by earlier tests are cleared here, and cleared again at the end.
        EventRegistry::Instance().Clear();
        test::RecordingView view;
        NodeStore store;  // the real ICMP meter
        test::NodeStoreReceiver receiver(store);
        Json::Value list(Json::arrayValue);
        for (int i = 0; i < kNodes; ++i) {
            Json::Value node(Json::objectValue);
            node["id"] = i;
            node["ip"] = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
            list.append(node);
        }
        // The area source returns the same pair of ids the list is stored under.
        store.SetCurrentAreaSource([] { return GameArea{1001, 2001}; });
        store.StoreNodeList(1001, 2001, list);

        // Held here so that the samples below can see how many echoes wait.
        const std::shared_ptr<EchoEngine> engine = EchoEngine::Shared();
        // The engine is ready before the counts are taken, so its socket is already part of
        // sockets_before.
        ASSERT_TRUE(engine->ready());
        const int threads_before = Threads();
        const int sockets_before = Sockets();
        store.ProbeNodeList();

        int most_threads = 0;
        int most_sockets = 0;
        std::size_t most_waiting = 0;
        const auto deadline = Clock::now() + 30s;
        // Sampled every 2 ms while probe threads run, but for no longer than 30 s.
        while (ProbeThreadsRunning() > 0 && Clock::now() < deadline) {
            const std::size_t waiting = engine->Outstanding();
            most_waiting = std::max(most_waiting, waiting);
            most_threads = std::max(most_threads, Threads());
            most_sockets = std::max(most_sockets, Sockets());
            std::this_thread::sleep_for(2ms);
        }
        test::WaitForProbeThreads();
        // Samples were taken while many echoes were out at once.
        EXPECT_GT(most_waiting, static_cast<std::size_t>(kNodes / 2));
        EXPECT_LE(most_threads - threads_before, 1) << "one probe thread for the whole list";
        EXPECT_LE(most_sockets - sockets_before, 0) << "the engine's one socket serves them all";

        receiver.HandleEvents(view, kNodes);
        const std::vector<std::string> delays = view.CallsOf("UpdateNodeDelay");
        ASSERT_EQ(delays.size(), static_cast<std::size_t>(kNodes));
        int measured = 0;
        for (const std::string& call : delays) {
            // "UpdateNodeDelay(<ms>,<id>)"
            const int ms = std::stoi(call.substr(std::strlen("UpdateNodeDelay(")));
            // Each answer takes 150 ms, so a measured delay is at least that; under 500 ms bounds
            // it from above.
            if (ms >= 150 && ms < 500) ++measured;
        }
        EXPECT_EQ(measured, kNodes);
        EventRegistry::Instance().Clear();
    }));
}

}  // namespace
}  // namespace orvane
