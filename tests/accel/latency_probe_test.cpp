// The ICMP latency probe: the request bytes and the reply matching as pure
// functions, then real echoes on loopback (a ping socket where the group may
// open one, else a raw socket, so root), a time-out inside a private network
// namespace that ignores echo requests, and a process with neither.
#include "accel/latency_probe.h"
#include "accel/probe_service.h"
#include "platform/icmp_socket.h"
#include "support/netns.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

int64_t MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs fn in a forked child and returns its exit code (-1 when it died).
int RunInChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(fn());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

constexpr int kChildSkip = 77;
constexpr const char* kNoSocketReason =
    "no ICMP socket: ping sockets are closed to this group (net.ipv4.ping_group_range) and "
    "raw ones need CAP_NET_RAW";

// --- checksum ----------------------------------------------------------------

struct ChecksumCase {
    const char* name;
    Bytes data;
    uint16_t expected;  // as stored low byte first
};

class ChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTest, MatchesKnownValue) {
    EXPECT_EQ(InternetChecksum(GetParam().data), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ChecksumTest,
    ::testing::Values(
        ChecksumCase{"Empty", {}, 0xFFFF},
        // The worked example of RFC 1071: sum 0xddf2 read high byte first,
        // so checksum bytes 22 0d, i.e. 0x0d22 read low byte first.
        ChecksumCase{"Rfc1071Example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x0d22},
        ChecksumCase{"OddByteIsLowByte", {0x01}, 0xFFFE},
        ChecksumCase{"OddTail", {0x34, 0x12, 0x56}, static_cast<uint16_t>(~0x128A)},
        ChecksumCase{"CarryFoldsBack", {0xFF, 0xFF, 0x01, 0x00}, 0xFFFE},
        ChecksumCase{"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, 0x0000}),
    [](const auto& info) { return std::string(info.param.name); });

// --- request -----------------------------------------------------------------

TEST(EchoRequestTest, LayoutAndChecksum) {
    const auto request = BuildEchoRequest(0xBEEF, 0x0102, 0xA1B2C3D4);
    ASSERT_EQ(request.size(), 44u);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    // Identifier, sequence and timestamp low byte first.
    EXPECT_EQ(Bytes(request.begin() + 4, request.begin() + 12),
              (Bytes{0xEF, 0xBE, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1}));
    for (std::size_t i = 12; i < 44; ++i) EXPECT_EQ(request[i], 0) << "padding byte " << i;
    // A correct checksum makes the whole message sum to zero.
    EXPECT_EQ(InternetChecksum(request), 0);
    auto zeroed = request;
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(request[2] | (request[3] << 8), InternetChecksum(zeroed));
}

TEST(SequenceCounterTest, StartsAtOneAndWrapsAfter65535) {
    SequenceCounter counter;
    EXPECT_EQ(counter.Next(), 1);
    uint16_t last = 1;
    for (int i = 2; i <= 65535; ++i) last = counter.Next();
    EXPECT_EQ(last, 65535);
    EXPECT_EQ(counter.Next(), 0);
    EXPECT_EQ(counter.Next(), 1);
}

TEST(SequenceCounterTest, ConcurrentCallersGetDistinctNumbers) {
    SequenceCounter counter;
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::vector<uint16_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) seen[t].push_back(counter.Next());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint16_t> all;
    for (const auto& list : seen) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// --- reply matching ----------------------------------------------------------

constexpr uint16_t kId = 0x4321;
constexpr uint16_t kSeq = 0x0007;

// An echo reply as the kernel hands it to a raw socket: IP header, then the
// echoed request with type 0.
Bytes Reply(uint8_t type = 0, uint16_t id = kId, uint16_t seq = kSeq, int ip_words = 5,
            uint8_t ttl = 64) {
    Bytes datagram(static_cast<std::size_t>(ip_words) * 4, 0);
    datagram[0] = static_cast<uint8_t>(0x40 | ip_words);
    datagram[8] = ttl;
    datagram[9] = 1;
    const auto request = BuildEchoRequest(id, seq, 123456);
    datagram.insert(datagram.end(), request.begin(), request.end());
    datagram[static_cast<std::size_t>(ip_words) * 4] = type;
    return datagram;
}

TEST(MatchEchoReplyTest, AcceptsOurReply) {
    const auto reply = MatchEchoReply(Reply(0, kId, kSeq, 5, 57), kId, kSeq);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->sequence, kSeq);
    EXPECT_EQ(reply->timestamp_ms, 123456u);
    EXPECT_EQ(reply->data_bytes, 32);
    EXPECT_EQ(reply->ttl, 57u);
}

TEST(MatchEchoReplyTest, FindsIcmpAfterIpOptions) {
    const auto reply = MatchEchoReply(Reply(0, kId, kSeq, 7), kId, kSeq);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->timestamp_ms, 123456u);
    EXPECT_EQ(reply->data_bytes, 32);
}

TEST(MatchEchoReplyTest, ShortestAcceptedReplyHasNoData) {
    Bytes datagram = Reply();
    datagram.resize(20 + 12);
    const auto reply = MatchEchoReply(datagram, kId, kSeq);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->data_bytes, 0);
}

// A ping socket hands over the ICMP message alone.
TEST(ParsePingEchoReplyTest, ReadsTheMessageWithoutIpHeader) {
    const Bytes datagram = Reply(0, kId, kSeq, 5, 57);
    const Bytes message(datagram.begin() + 20, datagram.end());
    const auto reply = ParsePingEchoReply(message);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->sequence, kSeq);
    EXPECT_EQ(reply->data_bytes, 32);
    EXPECT_FALSE(ParsePingEchoReply(Bytes(message.begin(), message.begin() + 11)).has_value());
    Bytes request = message;
    request[0] = 8;
    EXPECT_FALSE(ParsePingEchoReply(request).has_value());
    // A raw socket's reply is read by its sequence whatever it is, but only
    // with our identifier.
    EXPECT_EQ(ParseRawEchoReply(Reply(0, kId, 999), kId)->sequence, 999);
    EXPECT_FALSE(ParseRawEchoReply(Reply(0, kId + 1, kSeq), kId).has_value());
}

struct SkipCase {
    const char* name;
    Bytes datagram;
};

class MatchEchoReplySkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(MatchEchoReplySkipTest, IsSkipped) {
    EXPECT_FALSE(MatchEchoReply(GetParam().datagram, kId, kSeq).has_value());
}

Bytes Truncated(Bytes datagram, std::size_t size) {
    datagram.resize(size);
    return datagram;
}

Bytes WithHeaderWords(Bytes datagram, uint8_t words) {
    datagram[0] = static_cast<uint8_t>(0x40 | words);
    return datagram;
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, MatchEchoReplySkipTest,
    ::testing::Values(SkipCase{"Empty", {}}, SkipCase{"OnlyIpHeader", Truncated(Reply(), 20)},
                      SkipCase{"NoTimestamp", Truncated(Reply(), 27)},
                      SkipCase{"TimestampCut", Truncated(Reply(), 31)},
                      SkipCase{"HeaderLengthBeyondData",
                               WithHeaderWords(Truncated(Reply(), 40), 15)},
                      SkipCase{"HeaderLengthTooSmall", WithHeaderWords(Reply(), 2)},
                      SkipCase{"EchoRequest", Reply(8)}, SkipCase{"Unreachable", Reply(3)},
                      SkipCase{"OtherIdentifier", Reply(0, kId + 1)},
                      SkipCase{"OtherSequence", Reply(0, kId, kSeq + 1)},
                      SkipCase{"SwappedByteOrder", Reply(0, 0x2143, 0x0700)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- real probes -------------------------------------------------------------

class LatencyProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!probe_.ready()) GTEST_SKIP() << kNoSocketReason;
    }
    LatencyProbe probe_;
};

class LoopbackEchoTest : public LatencyProbeTest,
                         public ::testing::WithParamInterface<const char*> {};

uint32_t DefaultTtl() {
    std::ifstream in("/proc/sys/net/ipv4/ip_default_ttl");
    uint32_t ttl = 64;
    in >> ttl;
    return ttl;
}

TEST_P(LoopbackEchoTest, RealEchoGetsPlausibleTime) {
    EchoResult first;
    EchoResult second;
    const auto start = Clock::now();
    ASSERT_TRUE(probe_.Ping(GetParam(), &first, 500));
    ASSERT_TRUE(probe_.Ping(GetParam(), &second, 500));
    const int64_t wall = MillisSince(start);
    // The probe clock counts whole milliseconds: one tick may fall inside.
    EXPECT_LE(first.rtt_ms, static_cast<uint32_t>(wall) + 1);
    EXPECT_LE(second.rtt_ms, static_cast<uint32_t>(wall) + 1);
    EXPECT_LT(wall, 400);
    EXPECT_EQ(first.data_bytes, 32);
    EXPECT_EQ(first.ttl, DefaultTtl());
    // Each reply is the one to its own request.
    EXPECT_EQ(second.sequence, static_cast<uint16_t>(first.sequence + 1));
}

INSTANTIATE_TEST_SUITE_P(Addresses, LoopbackEchoTest, ::testing::Values("127.0.0.1", "127.0.0.2"),
                         [](const auto& info) {
                             return std::string(info.param[8] == '1' ? "Loopback1" : "Loopback2");
                         });

TEST_F(LatencyProbeTest, NumericAddressInNetworkOrder) {
    EchoResult result;
    const uint8_t bytes[4] = {127, 0, 0, 2};
    uint32_t address_be;
    std::memcpy(&address_be, bytes, 4);
    ASSERT_TRUE(probe_.Ping(address_be, &result, 500));
    EXPECT_EQ(result.data_bytes, 32);
}

TEST_F(LatencyProbeTest, StaleReplyIsSkipped) {
    // Requests of this test process take the next numbers of the shared counter.
    const uint16_t before = NextProbeSequence();
    ASSERT_TRUE(probe_.Ping("127.0.0.1", nullptr, 500));  // its reply waits in the socket
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EchoResult result;
    ASSERT_TRUE(probe_.Ping("127.0.0.1", &result, 500));
    EXPECT_EQ(result.sequence, static_cast<uint16_t>(before + 2));
}

TEST_F(LatencyProbeTest, WithoutResultOnlySends) {
    const auto start = Clock::now();
    EXPECT_TRUE(probe_.Ping("127.0.0.1", nullptr, 5000));
    // It waits for no reply: far less than the time-out, however busy the
    // machine.
    EXPECT_LT(MillisSince(start), 2500);
}

TEST_F(LatencyProbeTest, BadAddressesFailAtOnce) {
    for (const char* address : {static_cast<const char*>(nullptr), "", "host.example", "1.2.3.4.5",
                                "256.1.1.1", "127.0.0.1x"}) {
        EchoResult result;
        const auto start = Clock::now();
        EXPECT_FALSE(probe_.Ping(address, &result, 5000)) << (address ? address : "(null)");
        // Far less than the time-out, however busy the machine.
        EXPECT_LT(MillisSince(start), 2500);
    }
}

TEST_F(LatencyProbeTest, UnspecifiedAddressTimesOut) {
    // Linux would answer 0.0.0.0 from this host; it names no node.
    EchoResult result;
    const auto start = Clock::now();
    EXPECT_FALSE(probe_.Ping("0.0.0.0", &result, 300));
    const int64_t took = MillisSince(start);
    EXPECT_GE(took, 299);  // whole-millisecond probe clock
    // Ended by its own time-out, not by a second one (a busy machine may
    // add some).
    EXPECT_LT(took, 300 + 1500);
    EXPECT_FALSE(probe_.Ping("0.0.0.0", nullptr, 300));
}

TEST(LatencyProbeConcurrencyTest, ThreadsGetTheirOwnReplies) {
    if (!LatencyProbe().ready()) GTEST_SKIP() << kNoSocketReason;
    constexpr int kThreads = 6;
    constexpr int kEach = 40;
    std::latch start(kThreads);
    std::vector<std::vector<uint16_t>> sequences(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            LatencyProbe probe;  // one probe per thread, every socket sees every reply
            const char* address = (t % 2 == 0) ? "127.0.0.1" : "127.0.0.2";
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                EchoResult result;
                if (probe.Ping(address, &result, 1000) && result.data_bytes == 32) {
                    sequences[t].push_back(result.sequence);
                } else {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint16_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        all.insert(sequences[t].begin(), sequences[t].end());
    }
    // A reply taken by the wrong probe would show up twice.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Entries of a folder of /proc/self ("fd", "task").
std::size_t Entries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(std::string("/proc/self/") + folder)) {
        ++count;
    }
    return count;
}

// A node list of 500: every node is sent its echo at once from one socket
// and one thread, and each reply finds its node.
TEST(LatencyProbeStressTest, FiveHundredNodesTakeOneSocketAndNoThreads) {
    LatencyProbe probe;
    if (!probe.ready()) GTEST_SKIP() << kNoSocketReason;
    std::vector<uint32_t> addresses;
    // 127.0.1.0 to 127.0.2.243: all loopback, all different.
    for (uint32_t i = 0; i < 500; ++i) addresses.push_back(htonl(0x7f000100u + i));
    const std::size_t descriptors = Entries("fd");
    const std::size_t threads = Entries("task");
    // Generous: loopback answers in microseconds, a loaded machine later.
    const auto results = probe.PingAll(addresses, 10000);
    EXPECT_LE(Entries("fd"), descriptors);
    EXPECT_LE(Entries("task"), threads);
    ASSERT_EQ(results.size(), addresses.size());
    std::size_t answered = 0;
    for (const auto& result : results) answered += result.has_value() ? 1 : 0;
    EXPECT_EQ(answered, addresses.size());
}

using test::LoopbackUp;

// Topology: a child process in a network namespace of its own, only lo, up,
// with echo requests ignored. Its ping to 127.0.0.1 goes out and nothing
// answers. The probe goes through the process's shared engine, or through
// one that reads as given.
struct SilentPing {
    int code = -1;  // the child's: 0, kChildSkip, or the step that failed
    bool have = false;
    int64_t took_ms = -1;
    int answered = 0;
};
SilentPing PingNobodyAnswers(uint32_t timeout_ms, std::optional<EchoReading> reading = {}) {
    struct Timing {
        int64_t took_ms;
        int answered;
    };
    SilentPing ping;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return ping;
    ping.code = RunInChild([&] {
        close(pipe_fds[0]);
        if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) return kChildSkip;
        {
            std::ofstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
            ignore << "1\n";
            if (!ignore.flush()) return 2;
        }
        LatencyProbe probe(reading ? std::make_shared<EchoEngine>(
                                         std::make_unique<platform::IcmpSocket>(), *reading)
                                   : EchoEngine::Shared());
        if (!probe.ready()) return 3;
        EchoResult result;
        const auto start = Clock::now();
        const bool answered = probe.Ping("127.0.0.1", &result, timeout_ms);
        const Timing timing{MillisSince(start), answered ? 1 : 0};
        return write(pipe_fds[1], &timing, sizeof(timing)) == sizeof(timing) ? 0 : 4;
    });
    close(pipe_fds[1]);
    Timing timing{};
    ping.have = read(pipe_fds[0], &timing, sizeof(timing)) == sizeof(timing);
    close(pipe_fds[0]);
    ping.took_ms = timing.took_ms;
    ping.answered = timing.answered;
    return ping;
}

TEST(LatencyProbeTimeoutTest, NoReplyEndsAfterTimeOut) {
    if (!LatencyProbe().ready()) GTEST_SKIP() << kNoSocketReason;
    struct Case {
        const char* name;
        std::optional<EchoReading> reading;
    };
    for (const Case& c : {Case{"the shared engine", std::nullopt},
                          Case{"an engine whose waiters read", EchoReading::kWaiters}}) {
        SCOPED_TRACE(c.name);
        const SilentPing ping = PingNobodyAnswers(500, c.reading);
        if (ping.code == kChildSkip) {
            GTEST_SKIP() << "no private network namespace (needs CAP_SYS_ADMIN)";
        }
        ASSERT_EQ(ping.code, 0);
        ASSERT_TRUE(ping.have);
        EXPECT_EQ(ping.answered, 0) << "a probe nothing answers must fail";
        EXPECT_GE(ping.took_ms, 499);  // whole-millisecond probe clock
        // Ended by its own time-out, not by a second one (a busy machine may
        // add some).
        EXPECT_LT(ping.took_ms, 500 + 1500);
    }
}

// Without CAP_NET_RAW and without ping sockets for its group the probe never
// gets its socket and every ping fails at once. As root, a child drops to
// nobody (which drops every capability).
TEST(LatencyProbeUnprivilegedTest, EveryPingFailsAtOnce) {
    const int code = RunInChild([] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        LatencyProbe probe;
        if (probe.ready()) return kChildSkip;  // still holds CAP_NET_RAW
        EchoResult result;
        const auto start = Clock::now();
        for (int i = 0; i < 3; ++i) {
            if (probe.Ping("127.0.0.1", &result, 500)) return 11;
            if (probe.Ping("127.0.0.1", nullptr, 500)) return 12;
        }
        return MillisSince(start) < 50 ? 0 : 13;
    });
    if (code == kChildSkip) {
        GTEST_SKIP() << "this user still opens an ICMP socket (CAP_NET_RAW, or ping sockets "
                        "allowed by net.ipv4.ping_group_range)";
    }
    EXPECT_EQ(code, 0);
}

// --- who reads the replies ---------------------------------------------------

class EchoReadingTest : public ::testing::TestWithParam<EchoReading> {
  protected:
    std::shared_ptr<EchoEngine> Engine() const {
        return std::make_shared<EchoEngine>(std::make_unique<platform::IcmpSocket>(), GetParam());
    }
};

TEST_P(EchoReadingTest, ThreadsWaitingAtOnceGetTheirOwnReplies) {
    const std::shared_ptr<EchoEngine> engine = Engine();
    if (!engine->ready()) GTEST_SKIP() << kNoSocketReason;
    constexpr int kThreads = 4;
    constexpr int kEach = 30;
    std::latch start(kThreads);
    std::vector<std::vector<uint16_t>> sequences(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            LatencyProbe probe(engine);
            const char* address = (t % 2 == 0) ? "127.0.0.1" : "127.0.0.2";
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                EchoResult result;
                const auto sent = Clock::now();
                // Generous: a waiter that reads for others must not keep
                // their replies from them, but a loaded machine is slow.
                if (!probe.Ping(address, &result, 5000)) {
                    failures[t] += "no reply to " + std::to_string(i) + "; ";
                    continue;
                }
                if (result.data_bytes != 32) failures[t] += "bad payload; ";
                if (result.rtt_ms > static_cast<uint32_t>(MillisSince(sent)) + 1) {
                    failures[t] += "echo time beyond the wait; ";
                }
                sequences[t].push_back(result.sequence);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint16_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        all.insert(sequences[t].begin(), sequences[t].end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(engine->Outstanding(), 0u);
}

// The threads of this process that go by the name (a sanitizer may start
// threads of its own at any time, so all of them are not counted).
std::size_t ThreadsNamed(const std::string& name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// A reply counts from when it came in, not from when a reader got round to
// it: one read long after it came (an engine whose waiters read, not
// waiting yet; or a busy machine) still has the echo time of the path.
TEST_P(EchoReadingTest, AReplyReadLateKeepsTheTimeItCameIn) {
    const std::shared_ptr<EchoEngine> engine = Engine();
    if (!engine->ready()) GTEST_SKIP() << kNoSocketReason;
    const EchoEngine::Ticket echo = engine->Send(inet_addr("127.0.0.1"), /*track=*/true, nullptr);
    ASSERT_TRUE(echo);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EchoResult result;
    ASSERT_TRUE(engine->Wait(echo, &result, 10000));
    // Loopback answers within microseconds; reading late would give 600.
    EXPECT_LT(result.rtt_ms, 300u);
}

TEST_P(EchoReadingTest, OnlyAnEngineThatReadsForItselfKeepsAThread) {
    const std::size_t before = ThreadsNamed(EchoEngine::kReceiverThreadName);
    const std::shared_ptr<EchoEngine> engine = Engine();
    if (!engine->ready()) GTEST_SKIP() << kNoSocketReason;
    // The thread names itself as it starts.
    const std::size_t expected = before + (GetParam() == EchoReading::kOwnThread ? 1 : 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ThreadsNamed(EchoEngine::kReceiverThreadName) != expected &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ThreadsNamed(EchoEngine::kReceiverThreadName), expected);
    EchoResult result;
    EXPECT_TRUE(LatencyProbe(engine).Ping("127.0.0.1", &result, 5000));
}

INSTANTIATE_TEST_SUITE_P(Readers, EchoReadingTest,
                         ::testing::Values(EchoReading::kOwnThread, EchoReading::kWaiters),
                         [](const auto& info) {
                             return std::string(info.param == EchoReading::kOwnThread ? "OwnThread"
                                                                                      : "Waiters");
                         });

}  // namespace
}  // namespace orvane
