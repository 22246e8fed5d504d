// The waits that a watcher can always cut short: the wake event beside a
// descriptor, a started program's output, a TCP connection and a UDP socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/program_output.h"
#include "platform/tcp_stream.h"
#include "platform/udp_socket.h"
#include "platform/wake_event.h"
#include "support/loopback_listener.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than any wait below should take, so that a wait that is not
// cut short shows as a failure rather than a slow pass.
constexpr int kLong = 60000;

using Listener = test::LoopbackListener;

TEST(WakeEvent, ASignalEndsAWaitOnAnotherThreadAndStays) {
    WakeEvent wake;
    ASSERT_TRUE(wake.valid());
    EXPECT_FALSE(wake.signalled());
    UdpSocket quiet;  // never readable: only the wake can end the wait
    ASSERT_TRUE(quiet.Open());
    ASSERT_TRUE(quiet.Bind("127.0.0.1", 0));
    auto waited = std::async(std::launch::async, [&] { return quiet.Wait(kLong, &wake); });
    std::this_thread::sleep_for(50ms);
    wake.Signal();
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waited.get(), WaitOutcome::kWoken);
    // Signalled for good: later waits end at once, even without a limit.
    EXPECT_TRUE(wake.signalled());
    EXPECT_EQ(quiet.Wait(-1, &wake), WaitOutcome::kWoken);
}

TEST(WakeEvent, AWaitWithoutDataRunsOutOfTime) {
    WakeEvent wake;
    UdpSocket quiet;
    ASSERT_TRUE(quiet.Open());
    ASSERT_TRUE(quiet.Bind("127.0.0.1", 0));
    const auto start = Clock::now();
    EXPECT_EQ(quiet.Wait(100, &wake), WaitOutcome::kTimedOut);
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_EQ(quiet.Wait(0, nullptr), WaitOutcome::kTimedOut);
}

TEST(UdpSocketWait, ADatagramIsReadWithItsSenderAndItsFullSize) {
    UdpSocket receiver, sender;
    ASSERT_TRUE(receiver.Open() && receiver.Bind("127.0.0.1", 0));
    ASSERT_TRUE(sender.Open() && sender.Bind("127.0.0.1", 0));
    const std::string long_text(600, 'x');
    ASSERT_EQ(sender.SendTo(long_text.data(), long_text.size(), "127.0.0.1", receiver.local_port()),
              600);
    WakeEvent wake;
    ASSERT_EQ(receiver.Wait(kLong, &wake), WaitOutcome::kReady);
    char buffer[100];
    const auto datagram = receiver.ReceiveWaiting(buffer, sizeof(buffer));
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size, sizeof(buffer));
    EXPECT_EQ(datagram->sent_size, 600u) << "a cut datagram shows its real size";
    EXPECT_EQ(datagram->from_be, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(datagram->from_port, sender.local_port());
    // Nothing more waiting: no datagram, and the error says time-out.
    EXPECT_FALSE(receiver.ReceiveWaiting(buffer, sizeof(buffer)).has_value());
    EXPECT_EQ(receiver.last_error(), kWsaTimedOut);
}

TEST(ProgramOutput, WhatTheProgramSaysThenItsEnd) {
    ProgramOutput output;
    ASSERT_TRUE(output.valid());
    StartOptions options;
    options.output_fd = output.write_fd();
    ASSERT_TRUE(StartProgram({"/bin/sh", "-c", "echo first; sleep 0.2; echo second >&2"}, options));
    output.CloseWriteEnd();
    std::string said;
    ProgramOutput::Read read;
    while ((read = output.ReadSome(said, 4, nullptr, kLong)) == ProgramOutput::Read::kData) {
    }
    EXPECT_EQ(read, ProgramOutput::Read::kEnded);
    EXPECT_EQ(said, "first\nsecond\n") << "both streams, whole, in small reads";
}

TEST(ProgramOutput, ASilentProgramTimesOutOrIsCutShort) {
    ProgramOutput output;
    StartOptions options;
    options.output_fd = output.write_fd();
    const auto pid = StartProgram({"/bin/sleep", "30"}, options);
    ASSERT_TRUE(pid);
    output.CloseWriteEnd();
    std::string said;
    EXPECT_EQ(output.ReadSome(said, 64, nullptr, 100), ProgramOutput::Read::kTimedOut);
    WakeEvent wake;
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wake.Signal();
    });
    EXPECT_EQ(output.ReadSome(said, 64, &wake, kLong), ProgramOutput::Read::kWoken);
    waker.join();
    EXPECT_TRUE(said.empty());
    kill(*pid, SIGKILL);
    // Killed: the output ends.
    EXPECT_EQ(output.ReadSome(said, 64, nullptr, kLong), ProgramOutput::Read::kEnded);
}

TEST(TcpStream, ConnectsSendsAndReadsWhatThePeerSends) {
    Listener listener;
    TcpStream stream;
    ASSERT_TRUE(stream.Connect("127.0.0.1", listener.port(), kLong, nullptr)) << stream.error();
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(stream.Send("hello\0", 6, kLong), 6u);
    char got[16] = {};
    ASSERT_EQ(recv(peer, got, 6, MSG_WAITALL), 6);
    EXPECT_EQ(std::memcmp(got, "hello\0", 6), 0);

    char buffer[16];
    EXPECT_EQ(stream.Receive(buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(stream.nothing_waiting());
    ASSERT_EQ(send(peer, "back", 4, 0), 4);
    ASSERT_EQ(stream.WaitReadable(kLong), WaitOutcome::kReady);
    EXPECT_EQ(stream.Receive(buffer, sizeof(buffer)), 4);
    shutdown(peer, SHUT_RDWR);
    ASSERT_EQ(stream.WaitReadable(kLong), WaitOutcome::kReady);
    EXPECT_EQ(stream.Receive(buffer, sizeof(buffer)), 0) << "the peer's end reads as 0";
}

TEST(TcpStream, ASendToAPeerThatWentAwayIsAnErrorNotASignal) {
    Listener listener;
    TcpStream stream;
    ASSERT_TRUE(stream.Connect("127.0.0.1", listener.port(), kLong, nullptr));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The peer resets the connection.
    linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(peer);
    // Sends go on until one meets the reset, however soon it arrives.
    const std::string block(65536, 'x');
    std::size_t sent = block.size();
    for (int i = 0; i < 10 && sent == block.size(); ++i) {
        sent = stream.Send(block.data(), block.size(), 1000);
    }
    EXPECT_LT(sent, block.size());
    EXPECT_NE(stream.error(), 0);
    // That one reads the reset (ECONNRESET, no signal either way); the next
    // finds the connection closed, where the kernel raises SIGPIPE unless
    // the send asked it not to.
    EXPECT_EQ(stream.Send(block.data(), block.size(), 1000), 0u);
    EXPECT_EQ(stream.error(), EPIPE);
}

TEST(TcpStream, RefusedAndBadAddressesFailWithTheirErrors) {
    struct Case {
        const char* address;
        bool listening;
        int error;
    };
    const Case cases[] = {
        {"127.0.0.1", false, ECONNREFUSED},
        {"not an address", true, EINVAL},
        {"", true, EINVAL},
    };
    for (const Case& c : cases) {
        uint16_t port;
        {
            Listener probe;
            port = probe.port();
        }
        Listener listener;
        if (c.listening) port = listener.port();
        TcpStream stream;
        EXPECT_FALSE(stream.Connect(c.address, port, kLong, nullptr)) << c.address;
        EXPECT_EQ(stream.error(), c.error) << c.address;
        EXPECT_FALSE(stream.valid()) << c.address;
    }
    TcpStream no_port;
    EXPECT_FALSE(no_port.Connect("127.0.0.1", 0, kLong, nullptr));
    EXPECT_EQ(no_port.error(), EINVAL);
}

// A listener whose queue is full answers no further handshake: a connect to
// it waits, and only its time or its wake event end it.
TEST(TcpStream, AConnectThatIsNotAnsweredEndsByTimeOrByTheWakeEvent) {
    Listener listener(/*backlog=*/0);
    std::vector<std::unique_ptr<TcpStream>> fillers;
    // Fill the queue: each connect that completes takes a place in it.
    for (int i = 0; i < 4; ++i) {
        auto filler = std::make_unique<TcpStream>();
        if (!filler->Connect("127.0.0.1", listener.port(), 300, nullptr)) break;
        fillers.push_back(std::move(filler));
    }
    TcpStream late;
    const auto start = Clock::now();
    ASSERT_FALSE(late.Connect("127.0.0.1", listener.port(), 200, nullptr))
        << "the queue never filled";
    EXPECT_EQ(late.error(), ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, 200ms);

    WakeEvent cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.Signal();
    });
    EXPECT_FALSE(late.Connect("127.0.0.1", listener.port(), kLong, &cancel));
    canceller.join();
    EXPECT_EQ(late.error(), ECANCELED);
}

}  // namespace
}  // namespace orvane::platform
