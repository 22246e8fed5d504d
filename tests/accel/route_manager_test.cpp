// The route manager without the network: masks and route entries, the cache
// file, and how a route list is applied, against a backend that records the
// routes instead of adding them.
#include "accel/route_manager.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "accel/recording_route_backend.h"
#include "core/log.h"
#include "core/temp_folder.h"
#include "platform/files.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

using test::Adapter;
using test::RecordedRoute;
using test::RecordingRouteBackend;

// Fails the running test on text that does not parse, so a typo in a literal shows up here instead
// of as a wrong value later.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// --- masks and entries -------------------------------------------------------

TEST(PrefixMaskTest, TopBitsSetMostSignificantByteFirst) {
    // Each length sets that many top bits, most significant byte first. 25 gives three 255s and
    // then 128, the top bit of the last byte. 17 gives 255.255, then 128 in the third byte.
    const std::vector<std::pair<int, std::string>> cases = {
        {32, "255.255.255.255"}, {31, "255.255.255.254"}, {25, "255.255.255.128"},
        {24, "255.255.255.0"},   {17, "255.255.128.0"},   {8, "255.0.0.0"},
        {1, "128.0.0.0"},
    };
    for (const auto& [length, mask] : cases) EXPECT_EQ(PrefixMask(length), mask) << length;
}

struct EntryCase {
    const char* name;
    Json::Value entry;
    bool accepted;
    const char* network;
    const char* mask;
};

class ParseRouteEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ParseRouteEntryTest, AcceptsOnlyNetworkSlashPrefix) {
    const EntryCase& c = GetParam();
    // A rejected entry yields no value. An accepted one carries the network text as written and
    // the mask PrefixMask gives for its prefix length.
    const auto range = ParseRouteEntry(c.entry);
    ASSERT_EQ(range.has_value(), c.accepted);
    if (!c.accepted) return;
    EXPECT_EQ(range->network, c.network);
    EXPECT_EQ(range->mask, c.mask);
}

// Only a string made of a network, one slash and a decimal prefix from 1 to 32 is taken. Prefix 0,
// over 32, a sign, a blank, trailing text, a second slash, a name, an octet over 255 and
// non-string JSON are rejected. 4294967320 is 2^32 + 24, so a prefix read into 32 bits would have
// wrapped to 24.
INSTANTIATE_TEST_SUITE_P(
    Entries, ParseRouteEntryTest,
    ::testing::Values(EntryCase{"Host", "1.2.3.4/32", true, "1.2.3.4", "255.255.255.255"},
                      EntryCase{"Slash24", "103.10.124.0/24", true, "103.10.124.0",
                                "255.255.255.0"},
                      EntryCase{"Slash8", "10.0.0.0/8", true, "10.0.0.0", "255.0.0.0"},
                      EntryCase{"Slash1", "128.0.0.0/1", true, "128.0.0.0", "128.0.0.0"},
                      // The classic parser's short forms are addresses too.
                      EntryCase{"ShortForm", "10.1/16", true, "10.1", "255.255.0.0"},
                      EntryCase{"NoSlash", "10.0.0.0", false, "", ""},
                      EntryCase{"PrefixZero", "0.0.0.0/0", false, "", ""},
                      EntryCase{"Prefix33", "10.0.0.0/33", false, "", ""},
                      EntryCase{"PrefixHuge", "10.0.0.0/4294967320", false, "", ""},
                      EntryCase{"PrefixNegative", "10.0.0.0/-8", false, "", ""},
                      EntryCase{"PrefixTrailing", "10.0.0.0/24abc", false, "", ""},
                      EntryCase{"PrefixBlank", "10.0.0.0/ 24", false, "", ""},
                      EntryCase{"PrefixEmpty", "10.0.0.0/", false, "", ""},
                      EntryCase{"TwoSlashes", "10.0.0.0/24/8", false, "", ""},
                      EntryCase{"NoNetwork", "/24", false, "", ""},
                      EntryCase{"NotAnAddress", "game.example/24", false, "", ""},
                      EntryCase{"OctetTooLarge", "300.1.2.0/24", false, "", ""},
                      EntryCase{"Empty", "", false, "", ""},
                      EntryCase{"Number", Json::Value(24), false, "", ""},
                      EntryCase{"Null", Json::Value(), false, "", ""},
                      EntryCase{"Object", Json::Value(Json::objectValue), false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- fixture: a private program folder, log lines read back ------------------

class RouteManagerTest : public ::testing::Test {
  protected:
    // Each test logs into its own folder. TearDown pumps before clearing the log folder, so queued
    // work is handled while the folder is still set.
    void SetUp() override { SetLogFolder(folder_.path()); }
    void TearDown() override {
        view_.Pump();
        SetLogFolder("");
    }
    std::string Log() {
        view_.Pump();
        return folder_.Read("client.log");
    }
    // Console lines reach standard output on the pump.
    std::string PumpConsole() {
        ::testing::internal::CaptureStdout();
        view_.Pump();
        return ::testing::internal::GetCapturedStdout();
    }

    test::RecordingView view_;
    test::TempFolder folder_;
};

// --- the cache file ----------------------------------------------------------

TEST_F(RouteManagerTest, CachePathStaysUnderTempRoute) {
    // The id becomes decimal text under temp/route, and a negative id keeps its sign.
    EXPECT_EQ(RouteCachePath(folder_.path(), 2001), folder_.path() + "/temp/route/2001");
    EXPECT_EQ(RouteCachePath(folder_.path(), -7), folder_.path() + "/temp/route/-7");
}

TEST_F(RouteManagerTest, CacheRoundTripAsStyledJson) {
    const Json::Value list = ParseJson(R"(["10.0.0.0/8", "1.2.3.4/32"])");
    WriteRouteCache(folder_.path(), 2001, list);
    const std::string text = folder_.Read("temp/route/2001");
    // Styled output has line breaks, which tells it apart from compact JSON, and it still parses
    // back to the same list.
    EXPECT_NE(text.find("\n"), std::string::npos) << "styled text has line breaks: " << text;
    EXPECT_EQ(ParseJson(text), list);
    Json::Value read;
    ASSERT_TRUE(ReadRouteCache(RouteCachePath(folder_.path(), 2001), read));
    EXPECT_EQ(read, list);
    struct stat info {};
    ASSERT_EQ(stat(RouteCachePath(folder_.path(), 2001).c_str(), &info), 0);
    // The cache file is created with permission bits 0644.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Rewriting replaces the whole content.
    WriteRouteCache(folder_.path(), 2001, ParseJson(R"(["5.6.7.0/24"])"));
    // The second write replaces the first list entirely rather than adding to it.
    ASSERT_TRUE(ReadRouteCache(RouteCachePath(folder_.path(), 2001), read));
    EXPECT_EQ(read, ParseJson(R"(["5.6.7.0/24"])"));
    EXPECT_EQ(Log(), "");
}

TEST_F(RouteManagerTest, UnreadableCachesFail) {
    // 1048576 x characters plus the two brackets and two quotes make 1048580 bytes. That is just
    // past 1 MiB, so only the size limit rejects this otherwise valid list.
    const std::string big = "[\"" + std::string(1048576, 'x') + "\"]";
    // Each case must fail: empty text, cut-off JSON, an object instead of a list, a leading NUL (1
    // + 14 bytes, hence length 15), and the oversized text.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "[\"10.0.0.0/8\""},
        {"not a list", R"({"route_table": ["10.0.0.0/8"]})"},
        {"NUL first", std::string("\0[\"10.0.0.0/8\"]", 15)},
        {"beyond 1 MiB", big},
    };
    // These files are written directly rather than through WriteRouteCache, so the folder has to
    // be made first.
    ASSERT_TRUE(platform::CreateFolder(folder_.File("temp/route")));
    for (const auto& [name, content] : cases) {
        folder_.Write("temp/route/9", content);
        Json::Value list;
        EXPECT_FALSE(ReadRouteCache(folder_.File("temp/route/9"), list)) << name;
    }
    Json::Value list;
    // A missing file fails the same way as an unreadable one.
    EXPECT_FALSE(ReadRouteCache(folder_.File("temp/route/missing"), list));
    // Whatever follows a NUL is not read.
    folder_.Write("temp/route/9", std::string("[\"10.0.0.0/8\"]\0garbage", 22));
    // 14 bytes of list, a NUL and 7 bytes of trailing text make 22. Reading stops at the NUL, so
    // the list still parses.
    ASSERT_TRUE(ReadRouteCache(folder_.File("temp/route/9"), list));
    EXPECT_EQ(list, ParseJson(R"(["10.0.0.0/8"])"));
}

TEST_F(RouteManagerTest, FolderThatCannotBeMadeIsLogged) {
    // "temp" is a file, so neither folder can be made.
    folder_.Write("temp", "in the way");
    // A file named temp blocks both folders, so both failures are logged and the file keeps its
    // content.
    WriteRouteCache(folder_.path(), 5, ParseJson(R"(["10.0.0.0/8"])"));
    const std::string log = Log();
    EXPECT_NE(log.find("Failed to create temp folder！\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to create route folder！\n"), std::string::npos) << log;
    EXPECT_EQ(folder_.Read("temp"), "in the way");
}

TEST_F(RouteManagerTest, ExistingTempFolderIsFine) {
    ASSERT_TRUE(platform::CreateFolder(folder_.File("temp")));
    // A temp folder that already exists is no error: the route folder and the file are made and
    // nothing is logged.
    WriteRouteCache(folder_.path(), 5, ParseJson(R"([])"));
    EXPECT_TRUE(folder_.Exists("temp/route/5"));
    EXPECT_EQ(Log(), "");
}

// --- finding the adapter -----------------------------------------------------

TEST_F(RouteManagerTest, FindAdapterTakesFirstMatchWithAnAddress) {
    RecordingRouteBackend backend;
    backend.adapters = {
        Adapter("Intel Ethernet", "192.168.1.5", 2),
        Adapter("TAP-Windows Adapter V9", "0.0.0.0", 3),  // not up yet
        Adapter("pellix_jsq", "10.8.0.6", 4),
        Adapter("TAP-Windows Adapter V9 #2", "10.9.0.6", 5),
        Adapter("TAP-Windows Adapter V9", "10.10.0.6", 6),
    };
    struct Case {
        const char* prefix;
        bool found;
        const char* ip;
        uint32_t index;
    };
    for (const Case& c :
         {Case{"TAP-Windows Adapter V9", true, "10.9.0.6", 5},
          Case{"pellix_jsq", true, "10.8.0.6", 4}, Case{"pellix", true, "10.8.0.6", 4},
          Case{"TAP-Windows Adapter V9 #3", false, "", 0}, Case{"tap-windows", false, "", 0}}) {
        std::string ip = "unchanged";
        uint32_t index = 99;
        EXPECT_EQ(FindAdapter(c.prefix, ip, index, backend), c.found) << c.prefix;
        if (c.found) {
            EXPECT_EQ(ip, c.ip) << c.prefix;
            EXPECT_EQ(index, c.index) << c.prefix;
        } else {
            // On failure the output address keeps its old value.
            EXPECT_EQ(ip, "unchanged") << c.prefix;
        }
    }
}

TEST_F(RouteManagerTest, UnreadableAdapterListIsPrintedAndNothingFound) {
    RecordingRouteBackend backend;
    backend.adapters = {Adapter("pellix_jsq", "10.8.0.6", 4)};
    backend.adapters_readable = false;
    std::string ip;
    uint32_t index = 0;
    // When the adapter list cannot be read, FindAdapter fails. Its message is printed to the
    // console on the next pump, not written to the log.
    EXPECT_FALSE(FindAdapter("pellix_jsq", ip, index, backend));
    EXPECT_EQ(PumpConsole(), "GetAdaptersInfo函数调用失败.\n");
}

// --- applying a list ---------------------------------------------------------

class ApplyRouteListTest : public RouteManagerTest {
  protected:
    ApplyRouteListTest() {
        backend_.adapters = {Adapter("Realtek", "192.168.1.5", 2),
                             Adapter("TAP-Windows Adapter V9", "10.8.0.6", 7)};
        backend_.metric = 35;
    }
    RecordingRouteBackend backend_;
};

TEST_F(ApplyRouteListTest, OneRouteThroughTheAdapterPerRange) {
    ApplyRouteList(ParseJson(R"(["1.2.3.4/32", "103.10.124.0/24", "10.0.0.0/8"])"),
                   "TAP-Windows Adapter V9", backend_);
    // The metric is asked for once per apply, for the found adapter's index, not once per route.
    EXPECT_EQ(backend_.metric_queries, std::vector<uint32_t>{7});
    const std::vector<RecordedRoute> expected = {
        {7, "1.2.3.4", "255.255.255.255", 35, "10.8.0.6"},
        {7, "103.10.124.0", "255.255.255.0", 35, "10.8.0.6"},
        {7, "10.0.0.0", "255.0.0.0", 35, "10.8.0.6"},
    };
    // Every route goes through interface 7 with the adapter's own address as next hop, in the
    // list's order.
    EXPECT_EQ(backend_.routes, expected);
    // All of them in one batch, so that a helper can take them at once.
    EXPECT_EQ(backend_.batches, std::vector<std::size_t>{3});
    EXPECT_EQ(Log(), "");
}

TEST_F(ApplyRouteListTest, EachFailureAndBadEntryLoggedInTheListsOrder) {
    backend_.failing["5.6.7.0"] = 17;
    backend_.failing["8.8.8.0"] = 3;
    ApplyRouteList(ParseJson(R"(["10.0.0.0/0", "5.6.7.0/24", "1.1.1.0/24", 42, "8.8.8.0/24"])"),
                   "TAP-Windows Adapter V9", backend_);
    EXPECT_EQ(backend_.batches, std::vector<std::size_t>{3});
    const std::string log = Log();
    const std::vector<std::string> lines = {
        "Invalid route entry: 10.0.0.0/0\n",
        ": ip:5.6.7.0  mask:255.255.255.0   error 17\n",
        "Invalid route entry: 42\n",
        ": ip:8.8.8.0  mask:255.255.255.0   error 3\n",
    };
    // Each search starts after the previous match, so the loop proves the order of the lines, not
    // just that they are present.
    std::size_t from = 0;
    for (const std::string& line : lines) {
        const std::size_t at = log.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "in\n" << log;
        from = at + line.size();
    }
    EXPECT_EQ(log.find("1.1.1.0"), std::string::npos) << log;
}

TEST_F(ApplyRouteListTest, ListWithoutAnyRangeAsksForNoBatch) {
    // With no valid entry, AddRoutes is not called at all, not even with an empty batch.
    ApplyRouteList(ParseJson(R"(["10.0.0.0/0", 42])"), "TAP-Windows Adapter V9", backend_);
    EXPECT_TRUE(backend_.batches.empty());
    EXPECT_TRUE(backend_.routes.empty());
}

// A backend whose batch answered for fewer routes than it was given.
class ShortAnsweringBackend : public RecordingRouteBackend {
  public:
    // Keeps only the first code, so the batch answers for one route though it was given three.
    std::vector<int> AddRoutes(const std::vector<RouteRequest>& requests) override {
        std::vector<int> codes = RecordingRouteBackend::AddRoutes(requests);
        codes.resize(1);
        return codes;
    }
};

TEST_F(ApplyRouteListTest, RoutesABatchDidNotAnswerForAreLoggedAsFailed) {
    ShortAnsweringBackend backend;
    backend.adapters = backend_.adapters;
    backend.metric = 35;
    // The answered first route succeeded and is not logged. The two without an answer are logged
    // with error 5.
    ApplyRouteList(ParseJson(R"(["5.6.7.0/24", "8.8.8.0/24", "9.9.0.0/16"])"),
                   "TAP-Windows Adapter V9", backend);
    const std::string log = Log();
    EXPECT_EQ(log.find("5.6.7.0"), std::string::npos) << log;
    for (const char* line : {": ip:8.8.8.0  mask:255.255.255.0   error 5\n",
                             ": ip:9.9.0.0  mask:255.255.0.0   error 5\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

// --- the batch call ----------------------------------------------------------

TEST(RouteBackendTest, DefaultBatchAddsOneByOneAndAnswersEachInOrder) {
    // The base AddRoutes, reached through RecordingRouteBackend, calls AddRoute once per request
    // in order and returns their codes in the same order.
    RecordingRouteBackend backend;
    backend.failing["10.1.0.0"] = 17;
    backend.failing["10.3.0.0"] = 22;
    const std::vector<RouteRequest> requests = {
        {4, "10.0.0.0", "255.255.0.0", 9, "10.8.0.6"},
        {4, "10.1.0.0", "255.255.0.0", 9, "10.8.0.6"},
        {5, "10.2.0.0", "255.255.255.0", 3, "10.9.0.6"},
        {4, "10.3.0.0", "255.255.0.0", 9, "10.8.0.6"},
    };
    // The codes line up with the requests: 0 for success, then each scripted error.
    EXPECT_EQ(backend.AddRoutes(requests), (std::vector<int>{0, 17, 0, 22}));
    const std::vector<RecordedRoute> expected = {
        {4, "10.0.0.0", "255.255.0.0", 9, "10.8.0.6"},
        {4, "10.1.0.0", "255.255.0.0", 9, "10.8.0.6"},
        {5, "10.2.0.0", "255.255.255.0", 3, "10.9.0.6"},
        {4, "10.3.0.0", "255.255.0.0", 9, "10.8.0.6"},
    };
    EXPECT_EQ(backend.routes, expected);
    // An empty batch answers with an empty list.
    EXPECT_TRUE(backend.AddRoutes({}).empty());
}

TEST_F(ApplyRouteListTest, FailingRouteIsLoggedAndTheNextOneAdded) {
    // One failure does not stop the batch. The next route is still added, and only the failed one
    // is logged.
    backend_.failing["103.10.124.0"] = 17;
    ApplyRouteList(ParseJson(R"(["103.10.124.0/24", "10.0.0.0/8"])"), "TAP-Windows Adapter V9",
                   backend_);
    ASSERT_EQ(backend_.routes.size(), 2u);
    EXPECT_EQ(backend_.routes[1].network, "10.0.0.0");
    EXPECT_EQ(backend_.batches, std::vector<std::size_t>{2});
    const std::string log = Log();
    EXPECT_NE(log.find(": ip:103.10.124.0  mask:255.255.255.0   error 17\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("10.0.0.0"), std::string::npos) << log;
}

TEST_F(ApplyRouteListTest, EntriesThatAreNoRangeAreLoggedAndSkipped) {
    ApplyRouteList(ParseJson(R"(["10.0.0.0/0", "5.6.7.0/24", "10.1.0.0", 42, "7.0.0.0/33",
                                 "8.8.8.0/24"])"),
                   "TAP-Windows Adapter V9", backend_);
    ASSERT_EQ(backend_.routes.size(), 2u);
    EXPECT_EQ(backend_.routes[0].network, "5.6.7.0");
    EXPECT_EQ(backend_.routes[1].network, "8.8.8.0");
    const std::string log = Log();
    for (const char* entry : {"10.0.0.0/0", "10.1.0.0", "42", "7.0.0.0/33"}) {
        EXPECT_NE(log.find(std::string("Invalid route entry: ") + entry + "\n"), std::string::npos)
            << entry << "\n"
            << log;
    }
}

TEST_F(ApplyRouteListTest, MissingAdapterOrMetricAddsNothing) {
    struct Case {
        const char* name;
        std::vector<AdapterInfo> adapters;
        int32_t metric;
        const char* line;
    };
    // In the first two cases no usable adapter is found, so the metric is never consulted. Only
    // the third case reaches the metric, where -1 stops it.
    const std::vector<Case> cases = {
        {"no such adapter",
         {Adapter("Realtek", "192.168.1.5", 2)},
         0,
         "Failed to get tunnel address and index！\n"},
        {"adapter still without address",
         {Adapter("TAP-Windows Adapter V9", "0.0.0.0", 7)},
         0,
         "Failed to get tunnel address and index！\n"},
        {"no metric",
         {Adapter("TAP-Windows Adapter V9", "10.8.0.6", 7)},
         -1,
         "Failed to get interface metric！\n"},
    };
    for (const Case& c : cases) {
        RecordingRouteBackend backend;
        backend.adapters = c.adapters;
        backend.metric = c.metric;
        // Empties the log between cases, so each expected line can only come from its own case.
        folder_.Write("client.log", "");
        ApplyRouteList(ParseJson(R"(["10.0.0.0/8"])"), "TAP-Windows Adapter V9", backend);
        EXPECT_TRUE(backend.routes.empty()) << c.name;
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
    }
}

TEST_F(ApplyRouteListTest, EmptyListAddsNothing) {
    // An empty list adds nothing and logs nothing.
    ApplyRouteList(Json::Value(Json::arrayValue), "TAP-Windows Adapter V9", backend_);
    EXPECT_TRUE(backend_.routes.empty());
    EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace orvane
