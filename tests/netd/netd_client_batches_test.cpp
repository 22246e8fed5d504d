// The client's route batches against a scripted helper on a local socket:
// requests go out ahead of the answers, and each route still gets the code
// of its own batch's answer, whatever the helper does with the others.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/netd_client.h"
#include "platform/netd_protocol.h"

namespace orvane::platform {
namespace {

// What the scripted helper does with one route request.
enum class Reply {
    kCodes,    // each route's code: its metric
    kRefused,  // the whole request refused with EINVAL
    kClose,    // the connection closed unanswered
};

bool SendText(int fd, const Json::Value& message) {
    const std::string bytes = EncodeNetdMessage(message);
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

class ScriptedHelper {
  public:
    explicit ScriptedHelper(std::vector<Reply> replies) : replies_(std::move(replies)) {
        char pattern[] = "/tmp/orvane_netd_client_XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder_ = pattern;
        path_ = folder_ + "/netd.sock";
        listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size());
        if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listen_fd_, 1) != 0) {
            return;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedHelper() {
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) close(listen_fd_);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    const std::string& path() const { return path_; }
    // Waits until the helper is done with its connection.
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }
    // The route requests as the helper read them, in order.
    std::vector<NetdRequest> requests;

  private:
    void Serve() {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string buffer(kNetdMaxMessage, '\0');
        std::size_t next_reply = 0;
        for (;;) {
            const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            const auto parsed =
                ParseNetdRequest(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            if (!std::holds_alternative<NetdRequest>(parsed)) break;
            const NetdRequest& request = std::get<NetdRequest>(parsed);
            if (request.op == NetdOp::kHello) {
                SendText(fd, NetdAnswer(request.id, 0));
                continue;
            }
            requests.push_back(request);
            const Reply reply = next_reply < replies_.size() ? replies_[next_reply] : Reply::kClose;
            ++next_reply;
            if (reply == Reply::kClose) break;
            // An event of a program comes before the answer.
            Json::Value event(Json::objectValue);
            event["event"] = "openvpn";
            event["line"] = "batch " + std::to_string(next_reply);
            SendText(fd, event);
            if (reply == Reply::kRefused) {
                SendText(fd, NetdAnswer(request.id, EINVAL, "refused"));
                continue;
            }
            Json::Value answer = NetdAnswer(request.id, 0);
            Json::Value& codes = answer["result"]["codes"] = Json::Value(Json::arrayValue);
            for (const NetdRoute& route : request.routes) codes.append(route.metric);
            SendText(fd, answer);
        }
        close(fd);
    }

    std::vector<Reply> replies_;
    std::string folder_;
    std::string path_;
    int listen_fd_ = -1;
    std::thread thread_;
};

constexpr std::size_t kRoutes = 1200;  // three requests, the last one short

std::vector<NetdRoute> Routes() {
    std::vector<NetdRoute> routes(kRoutes);
    for (std::size_t i = 0; i < kRoutes; ++i) {
        routes[i].network_be = htonl(0x0A000000u | static_cast<uint32_t>(i << 8));
        routes[i].prefix_length = 24;
        routes[i].if_index = 3;
        routes[i].metric = static_cast<uint32_t>(i % 40);
    }
    return routes;
}

struct Scenario {
    const char* label;
    std::vector<Reply> replies;
    // The code every route of each request gets; -1: its own metric.
    std::vector<int> expected;
    bool connected_after;
};

TEST(NetdClientBatchesTest, EachRouteGetsTheAnswerOfItsOwnRequest) {
    const std::vector<Scenario> scenarios = {
        {"all answered", {Reply::kCodes, Reply::kCodes, Reply::kCodes}, {-1, -1, -1}, true},
        {"the middle one refused",
         {Reply::kCodes, Reply::kRefused, Reply::kCodes},
         {-1, EINVAL, -1},
         true},
        {"closed after the first", {Reply::kCodes, Reply::kClose}, {-1, EIO, EIO}, false},
        {"closed at once", {Reply::kClose}, {EIO, EIO, EIO}, false},
    };
    const std::vector<NetdRoute> routes = Routes();
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.label);
        std::vector<int> codes;
        std::vector<std::string> events;
        bool connected = false;
        ScriptedHelper helper(scenario.replies);
        {
            NetdClient client;
            ASSERT_TRUE(client.Connect(helper.path())) << client.error();
            client.SetEventSink("openvpn", [&](const Json::Value& event) {
                events.push_back(event["line"].asString());
            });
            codes = client.AddRoutes(routes);
            connected = client.connected();
        }
        helper.Finish();
        ASSERT_EQ(codes.size(), kRoutes);
        for (std::size_t i = 0; i < kRoutes; ++i) {
            const int batch_expected = scenario.expected[i / kNetdMaxRoutes];
            const int expected =
                batch_expected < 0 ? static_cast<int>(routes[i].metric) : batch_expected;
            ASSERT_EQ(codes[i], expected) << "route " << i;
        }
        EXPECT_EQ(connected, scenario.connected_after);
        // Every event was handed on, none taken for an answer.
        std::size_t answered = 0;
        for (Reply reply : scenario.replies) answered += reply != Reply::kClose;
        EXPECT_EQ(events.size(), answered);
        // The helper got the routes in order, split at its limit.
        std::size_t seen = 0;
        for (const NetdRequest& request : helper.requests) {
            EXPECT_EQ(request.op, NetdOp::kRouteAdd);
            for (const NetdRoute& route : request.routes) {
                ASSERT_LT(seen, kRoutes);
                EXPECT_EQ(route.network_be, routes[seen].network_be);
                ++seen;
            }
            EXPECT_LE(request.routes.size(), kNetdMaxRoutes);
        }
        if (scenario.connected_after) {
            EXPECT_EQ(seen, kRoutes);
        }
    }
}

}  // namespace
}  // namespace orvane::platform
