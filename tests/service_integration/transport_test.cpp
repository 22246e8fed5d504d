/*
 * Tests of HttpTransfer against a loopback server: PostForm sends a form body and collects the
 * answer text, GetIntoBuffer downloads into a caller's fixed-size buffer and returns the count
 * stored, and GetMarked keeps the text between two markers. Failures show as log lines made of the
 * address, four blanks and libcurl's error text, read through the fixture's Log(). The tests fix
 * header order and format, path encoding, size limits, deadlines, the schemes accepted and that
 * cookies don't carry over between transfers. One test waits about five seconds on a server that
 * never answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service/http_transfer.h"
#include "service_fixture.h"

namespace orvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;

class TransportTest : public test::ServiceTest {};

// Returns the position of the first header with that name in the order received, or headers.size()
// when it is absent, so a missing header counts as later than every present one.
std::size_t IndexOfHeader(const RecordedRequest& request, const std::string& name) {
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
        if (request.headers[i].first == name) return i;
    }
    return request.headers.size();
}

TEST_F(TransportTest, PostFormSendsTheBodyAsItIsAndCollectsTheAnswer) {
    RecordingHttpServer server([](const RecordedRequest&) {
        // A 500 status with a body holding a multibyte UTF-8 character: PostForm still succeeds
        // and returns the bytes unchanged.
        return ScriptedAnswer::Text("answer \xE4\xB8\xAD text", "", 500);
    });
    HttpTransfer transfer(server.BaseAddress(), "/api/x/y");
    // Given b before a; the check below expects tl-a to go out first, and the empty one not at
    // all.
    transfer.SetHeaders({{"tl-b", "2"}, {"tl-a", "1"}, {"tl-empty", ""}});
    std::string answer;
    ASSERT_TRUE(transfer.PostForm({{"ticketV1", "ab+/cd=="}}, answer));
    // A status code is not judged here.
    EXPECT_EQ(answer, "answer \xE4\xB8\xAD text");

    ASSERT_EQ(server.RequestCount(), 1u);
    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/x/y");
    // The "+", "/" and "=" of the value go out unencoded, which is why TicketText reads ticketV1
    // from the raw body.
    EXPECT_EQ(request.body, "ticketV1=ab+/cd==");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Header("tl-a"), "1");
    EXPECT_EQ(request.Header("tl-b"), "2");
    EXPECT_LT(IndexOfHeader(request, "tl-a"), IndexOfHeader(request, "tl-b"));
    // Sent as "name:value", without a blank after the colon.
    EXPECT_NE(request.raw.find("\r\ntl-a:1\r\n"), std::string::npos);
    // An empty value means the header is not sent at all.
    EXPECT_FALSE(request.Header("tl-empty").has_value());
    // Checked in the raw request too, so not even an empty "tl-empty:" line was sent.
    EXPECT_EQ(request.raw.find("tl-empty"), std::string::npos);
}

TEST_F(TransportTest, ABlankInThePathGoesOutEncoded) {
    RecordingHttpServer server([](const RecordedRequest&) { return ScriptedAnswer::Text("{}"); });
    HttpTransfer transfer(server.BaseAddress(), "/api/game/get_game_list_v2 ");
    std::string answer;
    ASSERT_TRUE(transfer.PostForm({{"a", "1"}, {"b", "2"}}, answer));
    ASSERT_EQ(server.RequestCount(), 1u);
    // The trailing blank of the path becomes %20, and the fields are joined with "&".
    EXPECT_EQ(server.Requests()[0].target, "/api/game/get_game_list_v2%20");
    EXPECT_EQ(server.Requests()[0].body, "a=1&b=2");
}

TEST_F(TransportTest, RawDownloadIsWholeOrNothing) {
    struct Case {
        std::vector<std::string> chunks;
        std::size_t capacity;
        std::string stored;
        int dropped;
    };
    // With capacity 10: ten bytes in two chunks are stored whole; eleven bytes store nothing; a
    // third chunk after the overflow still prints the console line once, so writing stops at the
    // first overflow; one ten-byte chunk into nine fails too. dropped counts the expected console
    // lines.
    const Case cases[] = {
        {{"12345", "67890"}, 10, "1234567890", 0},
        {{"12345", "678901"}, 10, "", 1},
        {{"12345", "678901", "ab"}, 10, "", 1},
        {{"1234567890"}, 9, "", 1},
    };
    for (const Case& c : cases) {
        RecordingHttpServer server(
            [&](const RecordedRequest&) { return ScriptedAnswer::Chunked(c.chunks); });
        // Four extra bytes filled with '#' show any write past the capacity.
        std::string buffer(c.capacity + 4, '#');
        HttpTransfer transfer(server.BaseAddress() + "/pic/a.png");
        ::testing::internal::CaptureStdout();
        const std::size_t stored =
            transfer.GetIntoBuffer(reinterpret_cast<unsigned char*>(buffer.data()), c.capacity);
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stored, c.stored.size());
        EXPECT_EQ(buffer.substr(0, stored), c.stored);
        if (c.dropped > 0) {
            EXPECT_NE(Log().find("Failed writing received data"), std::string::npos);
        }
        // Nothing is written past the capacity.
        EXPECT_EQ(buffer.substr(c.capacity), "####");
        std::string expected_console;
        for (int i = 0; i < c.dropped; ++i) expected_console += "http-getbyte buff is to small !\n";
        EXPECT_EQ(console, expected_console);
        ASSERT_EQ(server.RequestCount(), 1u);
        EXPECT_EQ(server.Requests()[0].method, "GET");
    }
}

TEST_F(TransportTest, AnErrorPageIsNoDownload) {
    // Every status here, the redirect and not-modified ones included, gives 0 bytes and a log line
    // starting with the address.
    for (const int status : {404, 500, 302, 304}) {
        RecordingHttpServer server([&](const RecordedRequest&) {
            return ScriptedAnswer::Text("<html>error page</html>", "", status);
        });
        const std::string address = server.BaseAddress() + "/pic/a.png";
        std::string buffer(64, '#');
        EXPECT_EQ(HttpTransfer(address).GetIntoBuffer(
                      reinterpret_cast<unsigned char*>(buffer.data()), buffer.size()),
                  0u)
            << status;
        EXPECT_NE(Log().find(address + "    "), std::string::npos) << status;
        // Emptying the log keeps the next round from matching a line left by this one.
        folder_.Write("client.log", "");
    }
}

TEST_F(TransportTest, ADownloadThatTricklesEndsAtItsDeadline) {
    // Fast enough for the low-speed limit, far too slow for the deadline.
    const std::vector<std::string> chunks(40, std::string(60, 'r'));
    RecordingHttpServer server([&](const RecordedRequest&) {
        ScriptedAnswer answer = ScriptedAnswer::Chunked(chunks);
        answer.pause = std::chrono::milliseconds(100);
        return answer;
    });
    const std::string address = server.BaseAddress() + "/route/list";
    std::vector<unsigned char> buffer(64 * 1024);
    HttpTransfer transfer(address);
    transfer.set_download_deadline_seconds(1);
    EXPECT_EQ(transfer.GetIntoBuffer(buffer.data(), buffer.size()), 0u);
    EXPECT_NE(Log().find(address + "    Timeout was reached\n"), std::string::npos) << Log();
}

TEST_F(TransportTest, AFormAnswerPastTheLimitFails) {
    // One byte past kAnswerLimit makes PostForm fail, and answer keeps "kept", so it is written
    // only on success.
    RecordingHttpServer server([](const RecordedRequest&) {
        return ScriptedAnswer::Text(std::string(HttpTransfer::kAnswerLimit + 1, 'a'));
    });
    std::string answer = "kept";
    EXPECT_FALSE(HttpTransfer(server.BaseAddress(), "/api/big").PostForm({}, answer));
    EXPECT_EQ(answer, "kept");
}

TEST_F(TransportTest, MarkedGetTakesThePayloadOfAtMostTheLimit) {
    RecordingHttpServer server([](const RecordedRequest&) {
        // Only "abc" between the markers is taken; the surrounding HTML is ignored.
        return ScriptedAnswer::Text("<html>5B2D3Eabc3C2D5D</html>");
    });
    std::string payload;
    // The query string stays in the request target.
    HttpTransfer first(server.BaseAddress() + "/boot?time=1");
    ASSERT_TRUE(first.GetMarked(payload));
    EXPECT_EQ(payload, "abc");
    EXPECT_EQ(server.Requests()[0].method, "GET");
    EXPECT_EQ(server.Requests()[0].target, "/boot?time=1");

    server.SetHandler([](const RecordedRequest&) {
        // 20,000 characters between the markers: the expected payload, kMarkedLimit minus the six
        // characters of the opening marker, matches keeping only the first kMarkedLimit characters
        // and taking the payload to their end when the closing marker is cut off.
        return ScriptedAnswer::Text("5B2D3E" + std::string(20000, 'a') + "3C2D5D");
    });
    HttpTransfer second(server.BaseAddress() + "/boot");
    ASSERT_TRUE(second.GetMarked(payload));
    EXPECT_EQ(payload, std::string(HttpTransfer::kMarkedLimit - 6, 'a'));
}

TEST_F(TransportTest, FailuresAreLoggedWithTheAddressAndLibcurlsText) {
    // Nothing listens on DeadPort, so each of the three calls fails on connecting and leaves its
    // output untouched.
    const std::string address = "http://127.0.0.1:" + std::to_string(test::DeadPort()) + "/api/z";
    std::string answer = "kept";
    EXPECT_FALSE(HttpTransfer(address).PostForm({{"a", "b"}}, answer));
    EXPECT_EQ(answer, "kept");
    unsigned char buffer[16];
    EXPECT_EQ(HttpTransfer(address).GetIntoBuffer(buffer, sizeof(buffer)), 0u);
    std::string payload = "kept";
    EXPECT_FALSE(HttpTransfer(address).GetMarked(payload));
    EXPECT_EQ(payload, "kept");

    const std::string log = Log();
    std::size_t lines = 0;
    const std::string line = address + "    Couldn't connect to server\n";
    // Counts non-overlapping occurrences; one line is expected from each of the three calls.
    for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u) << log;
}

TEST_F(TransportTest, OnlyWebAddressesAreFetched) {
    folder_.Write("secret.txt", "do not read me");
    unsigned char buffer[64];
    // A file address is refused by both GetIntoBuffer and PostForm, and answer stays empty.
    EXPECT_EQ(HttpTransfer("file://" + folder_.File("secret.txt")).GetIntoBuffer(buffer, 64), 0u);
    std::string answer;
    EXPECT_FALSE(HttpTransfer("file://" + folder_.File("secret.txt")).PostForm({}, answer));
    EXPECT_EQ(answer, "");
}

TEST_F(TransportTest, CookiesAreNotSharedBetweenTransfers) {
    RecordingHttpServer server([](const RecordedRequest&) {
        // Each answer sets a cookie; none of the three requests carries a Cookie header back, and
        // the GET stores the two bytes of "ok".
        return ScriptedAnswer::Text("ok", "Set-Cookie: sid=abc123; Path=/\r\n");
    });
    std::string answer;
    ASSERT_TRUE(HttpTransfer(server.BaseAddress(), "/a").PostForm({}, answer));
    ASSERT_TRUE(HttpTransfer(server.BaseAddress(), "/a").PostForm({}, answer));
    unsigned char buffer[16];
    EXPECT_EQ(HttpTransfer(server.BaseAddress() + "/a").GetIntoBuffer(buffer, sizeof(buffer)), 2u);
    ASSERT_EQ(server.RequestCount(), 3u);
    for (const RecordedRequest& request : server.Requests()) {
        EXPECT_FALSE(request.Header("Cookie").has_value()) << request.raw;
    }
}

// The one slow case: a service that accepts but never answers costs a POST
// about five seconds.
TEST_F(TransportTest, APostToASilentServiceEndsAfterFiveSeconds) {
    // Silent accepts the connection but never answers; bounds of 4.5 and 9 seconds leave slack
    // around the five-second limit.
    RecordingHttpServer server([](const RecordedRequest&) { return ScriptedAnswer::Silent(); });
    const std::string address = server.BaseAddress() + "/api/slow";
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    EXPECT_FALSE(HttpTransfer(address).PostForm({{"a", "b"}}, answer));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(9000));
    EXPECT_NE(Log().find(address + "    Timeout was reached\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
