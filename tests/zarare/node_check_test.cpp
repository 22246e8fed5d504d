// The check that a candidate's port speaks Shadowsocks: the cipher's pieces
// against known values, and the check against loopback peers that stay
// silent, close, babble or are not there, and against Debian's ss-server.
#include "zarare/node_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/temp_folder.h"
#include "platform/process.h"
#include "support/tunnel_system.h"
#include "zarare/relay.h"

namespace orvane::zarare {
namespace {

using namespace std::chrono_literals;

// Lowercase, two digits per byte, high half first: 0xab gives 0xab >> 4 = 10 → 'a' and 0xab & 15 =
// 11 → 'b'.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Fixed vectors: the master key from "test1234", the session key from a salt of bytes 0 to 31,
// then the two bytes 00 07 sealed with nonce 0. The 36 hex digits are 18 bytes, 2 of ciphertext
// and a 16-byte tag.
TEST(NodeCheckTest, KeysAndChunksMatchShadowsocks) {
    const std::string master = MasterKey("test1234");
    EXPECT_EQ(Hex(master), "16d7a4fca7442dda3ad93c9a726597e400dac4239dba53f62fc4723e10a2d682");
    std::string salt;
    for (int i = 0; i < 32; ++i) salt.push_back(static_cast<char>(i));
    const std::string session = SessionKey(master, salt);
    EXPECT_EQ(Hex(session), "8af8f72d9fe76487eb4cb740386fe0b0fe67e60c3dc2df75a9dd6921d63d855b");
    const std::string sealed = Seal(session, 0, std::string("\x00\x07", 2));
    EXPECT_EQ(Hex(sealed), "95f357b8ad3b031130fa817bd409fa088b79");

    std::string plain;
    EXPECT_TRUE(Open(session, 0, sealed, plain));
    EXPECT_EQ(plain, std::string("\x00\x07", 2));
    // Open must reject the wrong nonce and a single flipped bit, and "short" because its 5 bytes
    // cannot even hold a 16-byte tag.
    EXPECT_FALSE(Open(session, 1, sealed, plain)) << "another nonce";
    std::string tampered = sealed;
    tampered[0] ^= 1;
    EXPECT_FALSE(Open(session, 0, tampered, plain));
    EXPECT_FALSE(Open(session, 0, "short", plain));
}

// A loopback TCP peer that does what it is told with each connection.
class Peer {
  public:
    // Binding port 0 lets the kernel choose a free port, read back with getsockname. The thread
    // handles one connection at a time and closes it when the handler returns. Its 50 ms poll is
    // how often stop_ is seen.
    explicit Peer(std::function<void(int)> on_connection) : on_connection_(std::move(on_connection)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(local);
        bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd wait{listener_, POLLIN, 0};
                if (poll(&wait, 1, 50) != 1) continue;
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) continue;
                on_connection_(fd);
                close(fd);
            }
        });
    }
    // join waits for any handler still running, the silent one up to 1.5 s after its last read.
    // Only then is the listener closed, so the thread never polls a closed descriptor.
    ~Peer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return port_; }

  private:
    std::function<void(int)> on_connection_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// EXPECT, not ASSERT, because gtest's ASSERT cannot return from a function that returns a value.
Candidate Loopback(uint16_t port) {
    Candidate candidate;
    EXPECT_TRUE(ParseCandidate("127.0.0.1:" + std::to_string(port), candidate));
    return candidate;
}

TEST(NodeCheckTest, AQuietPeerIsANodeAndTheOthersAreNot) {
    // It reads whatever the check sends and answers nothing, giving up after 1.5 s without more.
    Peer silent([](int fd) {
        char buffer[256];
        pollfd wait{fd, POLLIN, 0};
        while (poll(&wait, 1, 1500) == 1 && recv(fd, buffer, sizeof(buffer), 0) > 0) {
        }
    });
    // An empty handler: Peer closes the connection as soon as it is accepted.
    Peer closing([](int) {});
    // It answers the first read with 80 'x' bytes.
    Peer babbling([](int fd) {
        char buffer[256];
        recv(fd, buffer, sizeof(buffer), 0);
        const std::string noise(80, 'x');
        send(fd, noise.data(), noise.size(), MSG_NOSIGNAL);
    });
    // It speaks "hi" as soon as it accepts, without waiting for the check, then holds the
    // connection for 1 s.
    Peer mumbling([](int fd) {
        send(fd, "hi", 2, MSG_NOSIGNAL);
        std::this_thread::sleep_for(1s);
    });
    // A port no peer here listens on, so connecting is refused.
    const uint16_t nobody = FreeLoopbackPort();

    // Silence is what passes, so the silent peer's short wait cannot be
    // fooled by a busy machine; the others must be heard whenever their
    // thread gets round to it, and each check ends as soon as they speak
    // or close.
    constexpr int kHeard = 10000;
    EXPECT_TRUE(CheckNode(Loopback(silent.port()), "test1234", 1000, 300).usable);
    const NodeVerdict closed = CheckNode(Loopback(closing.port()), "test1234", 1000, kHeard);
    EXPECT_FALSE(closed.usable);
    EXPECT_EQ(closed.reason, "it closed the connection without a word");
    const NodeVerdict garbage = CheckNode(Loopback(babbling.port()), "test1234", 1000, kHeard);
    EXPECT_FALSE(garbage.usable);
    EXPECT_EQ(garbage.reason, "it answered with something that is not Shadowsocks");
    // Only usable is checked here; the reason for unasked-for bytes is not pinned.
    EXPECT_FALSE(CheckNode(Loopback(mumbling.port()), "test1234", 1000, kHeard).usable);
    const NodeVerdict refused = CheckNode(Loopback(nobody), "test1234", 1000, 300);
    EXPECT_FALSE(refused.usable);
    // Matched by substring, since the reason carries more than these words.
    EXPECT_NE(refused.reason.find("cannot connect"), std::string::npos) << refused.reason;
}

// Skipped without ss-server. Its configuration uses the same password and the same cipher name
// that RelayConfiguration writes.
TEST(NodeCheckTest, DebiansShadowsocksServerPasses) {
    const auto server = platform::ResolveCommandLine("ss-server");
    if (!server) GTEST_SKIP() << "needs ss-server (Debian package shadowsocks-libev)";
    test::TempFolder folder;
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    folder.Write("ss.json", R"({"server": "127.0.0.1", "server_port": )" + std::to_string(port) +
                                R"(, "password": "test1234", "method": "chacha20-ietf-poly1305"})");
    const auto pid = platform::StartProgram({server->program, "-c", folder.File("ss.json")});
    ASSERT_TRUE(pid);
    // ss-server starts in the background, so each probe opens a fresh socket until a connect
    // succeeds, for up to 10 s.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
            close(fd);
            return up;
        },
        10s));
    const NodeVerdict verdict = CheckNode(Loopback(port), "test1234", 1000, 500);
    EXPECT_TRUE(verdict.usable) << verdict.reason;
    kill(*pid, SIGTERM);
}

}  // namespace
}  // namespace orvane::zarare
