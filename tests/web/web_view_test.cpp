// Embedded web views against pages served on loopback: the bound script
// function from a page's first script on, only web addresses, new views
// handed to the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QWidget>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/bind_event.h"
#include "framework/xcgui/web/web_testing.h"
#include "framework/xcgui/xcgui.h"
#include "framework/xcgui/xcgui_testing.h"
#include "framework/xcgui/xcgui_web.h"
#include "web_test_support.h"

namespace orvane {
namespace {

using test::PageServer;
using test::WaitFor;
using Calls = std::vector<std::pair<std::string, std::string>>;

// Every test binds web_callback to this event id, and SetUp registers recorder_ for it, so each
// page call lands in recorder_.calls.
constexpr int kMsgWebCallback = 3025;

// The first script of the page runs while the document is parsed, long
// before the bridge can have answered.
const char kEarlyCallsPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
for (var i = 0; i < 20; ++i) web_callback('early' + i, 'v' + i);
web_callback('number', 42);
web_callback('missing');
web_callback('中文', '值');
</script></head><body>early</body></html>)HTML";

// No call here runs while the page is parsed: the timer fires 50 ms later and the button only when
// clicked.
const char kLaterCallsPage[] = R"HTML(<!doctype html><html><body>
<button id="b" onclick="web_callback('clicked', 'yes')">b</button>
<script>setTimeout(function () { web_callback('timer', 'fired'); }, 50);</script>
</body></html>)HTML";

// Three targets: a new view at a web address, the same view, and a new view at a local file.
const char kLinksPage[] = R"HTML(<!doctype html><html><body>
<a id="blank" href="/opened?from=blank" target="_blank">new</a>
<a id="self" href="/second" target="_self">same</a>
<a id="local" href="file:///etc/passwd" target="_blank">local</a>
</body></html>)HTML";

const char kSecondPage[] = R"HTML(<!doctype html><html><head><script>
web_callback('page', 'second');
</script></head><body>second</body></html>)HTML";

// A page with no script, so it makes no bound calls of its own.
const char kPlainPage[] = "<!doctype html><html><body>plain</body></html>";

struct Recorder {
    Calls calls;
    // Each bound call arrives as pointers to its name and value strings in key and value; both are
    // copied into calls inside the handler.
    int On(WPARAM key, LPARAM value, bool*) {
        calls.emplace_back(*reinterpret_cast<const std::string*>(key),
                           *reinterpret_cast<const std::string*>(value));
        return 0;
    }
};

class WebViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The whole fixture is skipped with the reason text when the engine cannot run in this
        // build.
        if (*test::WebEngineUnavailable() != '\0') GTEST_SKIP() << test::WebEngineUnavailable();
        window_ = XWnd_Create(0, 0, 480, 360, "web");
        ASSERT_NE(window_, nullptr);
        XWnd_ShowWindow(window_, SW_SHOW);
        // The receiver is registered before any test binds, so even calls from a page's first
        // script have somewhere to go.
        RegisterEvent(window_, kMsgWebCallback, 0, &recorder_, &Recorder::On, "");
    }

    void TearDown() override {
        // A test that closes the window itself sets window_ to null so it is not closed twice; the
        // event pass afterwards lets the close finish before the next test.
        if (window_ != nullptr) XWnd_CloseWindow(window_);
        xcgui_testing::ProcessEventsForTesting();
    }

    HXCGUI NewView() {
        HXCGUI web = XWeb_Create(window_, 0, 0, 400, 300);
        EXPECT_NE(web, nullptr);
        return web;
    }

    // Loads the address and waits until that load finished.
    void LoadAndWait(HXCGUI web, const std::string& url) {
        // The count is taken before loading, so the wait ends on this load and not on an earlier
        // one: with before at 1, it waits for 2.
        const int before = XWeb_GetLoadCount(web);
        ASSERT_TRUE(XWeb_LoadUrl(web, url)) << url;
        ASSERT_TRUE(WaitFor([&] { return XWeb_GetLoadCount(web) > before; })) << url;
    }

    // The script's result, once the page answered.
    static std::string Js(HXCGUI web, const std::string& script) {
        bool done = false;
        std::string out;
        // done flips when the result callback runs; WaitFor pumps events until then, and on
        // timeout the expectation fails and out stays empty.
        XWeb_RunJs(web, script, [&](const std::string& result) {
            out = result;
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done; })) << script;
        return out;
    }

    bool WaitCalls(std::size_t count) {
        // Uses >= rather than ==, so an extra call cannot keep the wait running to its deadline;
        // tests compare the exact list afterwards.
        return WaitFor([&] { return recorder_.calls.size() >= count; });
    }

    HWINDOW window_ = nullptr;
    Recorder recorder_;
};

TEST_F(WebViewTest, CallsFromThePagesFirstScriptArriveInOrderAsStrings) {
    PageServer server({{"/early", kEarlyCallsPage}});
    // Binding before the view exists is what lets the page's first script find web_callback.
    ASSERT_TRUE(XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback));
    HXCGUI web = NewView();
    ASSERT_TRUE(XWeb_LoadUrl(web, server.Url("/early")));

    Calls expected;
    for (int i = 0; i < 20; ++i) {
        expected.emplace_back("early" + std::to_string(i), "v" + std::to_string(i));
    }
    expected.emplace_back("number", "42");
    // Every value arrives as text: the number 42 becomes "42", and a call with only a name gives
    // "undefined".
    expected.emplace_back("missing", "undefined");
    expected.emplace_back("中文", "值");
    ASSERT_TRUE(WaitCalls(expected.size()));
    // Nothing more straggles in after the page answered a later question.
    EXPECT_EQ(Js(web, "typeof web_callback"), "function");
    EXPECT_EQ(recorder_.calls, expected);
}

TEST_F(WebViewTest, CallsFromTimersAndClicksArriveOnceTheBridgeIsUp) {
    PageServer server({{"/later", kLaterCallsPage}});
    ASSERT_TRUE(XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback));
    HXCGUI web = NewView();
    ASSERT_TRUE(XWeb_LoadUrl(web, server.Url("/later")));
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(recorder_.calls[0], std::make_pair(std::string("timer"), std::string("fired")));

    // The click is scripted only after the timer call arrived, so the two calls can only come in
    // this order.
    XWeb_RunJs(web, "document.getElementById('b').click()");
    ASSERT_TRUE(WaitCalls(2));
    EXPECT_EQ(recorder_.calls[1], std::make_pair(std::string("clicked"), std::string("yes")));
}

TEST_F(WebViewTest, BindingAfterThePageLoadedReachesThatPageAndTheNextOnes) {
    PageServer server({{"/plain", kPlainPage}, {"/second", kSecondPage}});
    HXCGUI web = NewView();
    LoadAndWait(web, server.Url("/plain"));
    // A window that bound nothing gives its pages nothing.
    EXPECT_EQ(Js(web, "typeof web_callback"), "undefined");

    ASSERT_TRUE(XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback));
    // The binding reaches an already loaded page at its own pace, so the check is repeated inside
    // WaitFor until it sees a function.
    ASSERT_TRUE(WaitFor([&] { return Js(web, "typeof web_callback") == "function"; }));
    // The number 1 arrives as the string "1".
    XWeb_RunJs(web, "web_callback('now', 1)");
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(recorder_.calls[0], std::make_pair(std::string("now"), std::string("1")));

    // A view made after the binding has it too, and so has each new page.
    HXCGUI other = NewView();
    // No LoadAndWait: the call from /second's first script is itself proof that the page loaded.
    ASSERT_TRUE(XWeb_LoadUrl(other, server.Url("/second")));
    ASSERT_TRUE(WaitCalls(2));
    EXPECT_EQ(recorder_.calls[1], std::make_pair(std::string("page"), std::string("second")));
}

TEST_F(WebViewTest, BindingRefusesBadArguments) {
    // Each case breaks one rule: an empty name, a blank, quotes that would break out of script, a
    // leading digit, event id 0, and a null window.
    EXPECT_FALSE(XWeb_JsBindFunction(window_, "", kMsgWebCallback));
    EXPECT_FALSE(XWeb_JsBindFunction(window_, "web callback", kMsgWebCallback));
    EXPECT_FALSE(XWeb_JsBindFunction(window_, "a'];alert(1);//", kMsgWebCallback));
    EXPECT_FALSE(XWeb_JsBindFunction(window_, "1st", kMsgWebCallback));
    EXPECT_FALSE(XWeb_JsBindFunction(window_, "web_callback", 0));
    EXPECT_FALSE(XWeb_JsBindFunction(nullptr, "web_callback", kMsgWebCallback));
}

TEST_F(WebViewTest, LoadingAgainReusesTheView) {
    PageServer server({{"/plain", kPlainPage}, {"/second", kSecondPage}});
    ASSERT_TRUE(XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback));
    HXCGUI web = NewView();
    // A fresh view reports an empty address until its first load.
    EXPECT_EQ(XWeb_GetUrl(web), "");
    LoadAndWait(web, server.Url("/plain"));
    EXPECT_EQ(XWeb_GetUrl(web), server.Url("/plain"));
    LoadAndWait(web, server.Url("/second"));
    // Each finished load adds one: /plain and /second make 2, and the reload below makes 3.
    EXPECT_EQ(XWeb_GetLoadCount(web), 2);
    EXPECT_EQ(XWeb_GetUrl(web), server.Url("/second"));
    EXPECT_EQ(Js(web, "location.href"), server.Url("/second"));
    // Only /second has a script, so exactly one call is expected.
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(recorder_.calls[0], std::make_pair(std::string("page"), std::string("second")));

    XWeb_Reload(web);
    ASSERT_TRUE(WaitFor([&] { return XWeb_GetLoadCount(web) == 3; }));
    // The reload went back to the server, so /second appears twice.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/plain", "/second", "/second"}));
}

TEST_F(WebViewTest, OnlyWebAddressesLoad) {
    PageServer server({{"/plain", kPlainPage}});
    HXCGUI web = NewView();
    LoadAndWait(web, server.Url("/plain"));
    // Other schemes, an empty string, a scheme with no host and free text are all refused.
    const char* const refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "ftp://127.0.0.1/x",
        "data:text/html,hi",
        "about:blank",
        "",
        "http://",
        "not an address",
    };
    for (const char* url : refused) {
        EXPECT_FALSE(XWeb_LoadUrl(web, url)) << url;
        // A refused address leaves the view's address at /plain.
        EXPECT_EQ(XWeb_GetUrl(web), server.Url("/plain")) << url;
    }
    // Every refusal is counted, so the count equals the 8 entries.
    EXPECT_EQ(xweb_testing::RefusedCountForTesting(web), static_cast<int>(std::size(refused)));
    EXPECT_EQ(Js(web, "location.href"), server.Url("/plain"));
    // The count is still 1 from /plain, so none of the refused addresses started a load.
    EXPECT_EQ(XWeb_GetLoadCount(web), 1);
}

TEST_F(WebViewTest, ThePageCannotTakeTheViewOffTheWeb) {
    PageServer server({{"/plain", kPlainPage}});
    ASSERT_TRUE(XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback));
    HXCGUI web = NewView();
    LoadAndWait(web, server.Url("/plain"));
    // Some of these the engine itself stops (with a script error in the
    // log), some reach the view's check, unknown schemes end as a failed
    // load: whichever answer comes, the page must be the same afterwards.
    const char* const targets[] = {"about:blank", "data:text/html,<b>x</b>", "file:///etc/passwd",
                                   "mailto:someone@example.com", "orvane-test://x"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // The baselines are taken again for each target, because each target may end in a
        // different way.
        const int refused = xweb_testing::RefusedCountForTesting(web);
        const int loads = XWeb_GetLoadCount(web);
        const std::size_t log_lines = test::WebLog().size();
        XWeb_RunJs(web, std::string("location.href = '") + target + "'");
        // Any of three signs ends the wait: a new log line naming the target, a refusal counted by
        // the view, or a finished load. Scanning starts at log_lines, so lines from earlier
        // targets do not count.
        ASSERT_TRUE(WaitFor([&] {
            const auto log = test::WebLog();
            for (std::size_t i = log_lines; i < log.size(); ++i) {
                if (log[i].find(target) != std::string::npos) return true;
            }
            return xweb_testing::RefusedCountForTesting(web) > refused ||
                   XWeb_GetLoadCount(web) > loads;
        }));
        // Polled, because a failed load may take a while to settle back on /plain.
        ASSERT_TRUE(WaitFor([&] { return Js(web, "location.href") == server.Url("/plain"); }));
    }
    // Still a page of the view, bridge and all.
    XWeb_RunJs(web, "web_callback('still', 'here')");
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(recorder_.calls.back(), std::make_pair(std::string("still"), std::string("here")));
    EXPECT_EQ(XWeb_GetUrl(web), server.Url("/plain"));
}

TEST_F(WebViewTest, NewViewsGoToTheHandlerAndSelfLinksStay) {
    PageServer server({{"/links", kLinksPage}, {"/second", kSecondPage}});
    ASSERT_TRUE(XWeb_JsBindFunction(window_, "web_callback", kMsgWebCallback));
    HXCGUI web = NewView();
    std::vector<std::string> asked;
    // The handler only records the address and creates no view, which the request check at the end
    // relies on.
    XWeb_OnCreateView(web, [&](const std::string& url) { asked.push_back(url); });
    LoadAndWait(web, server.Url("/links"));

    XWeb_RunJs(web, "document.getElementById('blank').click()");
    ASSERT_TRUE(WaitFor([&] { return asked.size() == 1; }));
    // The handler gets the full address, resolved against the page, query included.
    EXPECT_EQ(asked[0], server.Url("/opened?from=blank"));
    // A relative path passed to window.open is resolved the same way: /popup becomes the server's
    // URL.
    XWeb_RunJs(web, "window.open('/popup', '_blank')");
    ASSERT_TRUE(WaitFor([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked[1], server.Url("/popup"));

    // New views of other schemes never reach the handler (it hands the
    // address to the desktop).
    for (const char* script :
         {"window.open('mailto:someone@example.com')", "window.open('about:blank')"}) {
        // Each such attempt raises the refusal count instead of calling the handler; asked stays
        // at 2, as checked below.
        const int refused = xweb_testing::RefusedCountForTesting(web);
        XWeb_RunJs(web, script);
        EXPECT_TRUE(WaitFor([&] { return xweb_testing::RefusedCountForTesting(web) > refused; }))
            << script;
    }
    // A link to a local file the engine stops on its own, with a script error.
    XWeb_RunJs(web, "document.getElementById('local').click()");
    // Passes once any recorded engine line names the file address.
    EXPECT_TRUE(WaitFor([&] {
        for (const std::string& line : test::WebLog()) {
            if (line.find("file:///etc/passwd") != std::string::npos) return true;
        }
        return false;
    }));

    // A _self link navigates this same view; /second's first script then makes the test's only
    // bound call.
    XWeb_RunJs(web, "document.getElementById('self').click()");
    ASSERT_TRUE(WaitCalls(1));
    EXPECT_EQ(recorder_.calls[0], std::make_pair(std::string("page"), std::string("second")));
    EXPECT_EQ(Js(web, "location.href"), server.Url("/second"));
    EXPECT_EQ(asked.size(), 2u);
    // Nothing was opened: the handler decides where those go.
    for (const std::string& path : server.Requests()) {
        EXPECT_NE(path, "/opened") << "a new view was loaded";
        EXPECT_NE(path, "/popup") << "a new view was loaded";
    }
}

TEST_F(WebViewTest, ViewSitsOverTheBodyAndDiesWithItsWindow) {
    // Borders of 4 left, 30 top, 4 right and 4 bottom; view positions are taken inside them, so
    // (10, 20) becomes (14, 50).
    XWnd_SetBorderSize(window_, 4, 30, 4, 4);
    HXCGUI web = XWeb_Create(window_, 10, 20, 200, 100);
    ASSERT_NE(web, nullptr);
    auto* widget = static_cast<QWidget*>(xcgui_testing::WidgetForTesting(web));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(14, 50, 200, 100));
    const RECT moved{0, 0, 300, 150};
    // SetRect applies the same offset: (0, 0) lands at (4, 30), and the right and bottom edges
    // give 300 by 150.
    XWeb_SetRect(web, &moved);
    EXPECT_EQ(widget->geometry(), QRect(4, 30, 300, 150));

    EXPECT_TRUE(XWeb_IsShow(web));
    XWeb_Show(web, false);
    EXPECT_FALSE(XWeb_IsShow(web));
    EXPECT_FALSE(widget->isVisible());
    XWeb_Show(web, true);
    EXPECT_TRUE(widget->isVisible());

    XWnd_CloseWindow(window_);
    // Cleared so that TearDown does not close the window again.
    window_ = nullptr;
    xcgui_testing::ProcessEventsForTesting();
    // Once the close is processed, the handle maps to no widget: loading fails and the load count
    // reads 0.
    EXPECT_EQ(xcgui_testing::WidgetForTesting(web), nullptr);
    EXPECT_FALSE(XWeb_LoadUrl(web, "http://127.0.0.1/"));
    EXPECT_EQ(XWeb_GetLoadCount(web), 0);
    // A view needs a parent window; a null one gives no handle.
    EXPECT_EQ(XWeb_Create(nullptr, 0, 0, 10, 10), nullptr);
}

TEST_F(WebViewTest, EngineStartsLocalAndQuietAndUnsandboxedOnlyAsRoot) {
    const std::string flags = xweb_testing::EngineFlagsForTesting();
    EXPECT_NE(flags.find("--disable-background-networking"), std::string::npos) << flags;
    EXPECT_NE(flags.find("--disable-gpu"), std::string::npos) << flags;
    const char* no_sandbox = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    bool logged = false;
    for (const std::string& line : test::WebLog()) {
        logged = logged || line.find("sandbox is off") != std::string::npos;
    }
    // Only root runs the engine without its sandbox, in which case the environment variable must
    // be "1" and the log must say so; any other user must see no such line.
    if (geteuid() == 0) {
        EXPECT_STREQ(no_sandbox, "1");
        EXPECT_TRUE(logged);
    } else {
        EXPECT_FALSE(logged);
    }
}

// Switches: the user's stay first and are not doubled, ours follow.
TEST(WebEngineFlags, KeepsTheUsersSwitchesAndAddsOursOnce) {
    struct Case {
        const char* existing;
        bool software;
        const char* expected;
        // Defaults to false, so the first three cases leave it out.
        bool accessibility = false;
    } const cases[] = {
        {"", false,
         "--disable-background-networking --disable-component-update "
         "--disable-domain-reliability --disable-breakpad --no-pings"},
        {"--lang=de  --no-pings", false,
         "--lang=de --no-pings --disable-background-networking --disable-component-update "
         "--disable-domain-reliability --disable-breakpad"},
        {"--disable-gpu=1", true,
         "--disable-gpu=1 --disable-background-networking --disable-component-update "
         "--disable-domain-reliability --disable-breakpad --no-pings --disable-gpu-compositing"},
        {"--force-renderer-accessibility", false,
         "--force-renderer-accessibility --disable-background-networking "
         "--disable-component-update --disable-domain-reliability --disable-breakpad --no-pings",
         true},
        {"", false,
         "--disable-background-networking --disable-component-update "
         "--disable-domain-reliability --disable-breakpad --no-pings "
         "--force-renderer-accessibility",
         true},
    };
    // Expected lines: doubled blanks collapse, a user's --no-pings keeps its place and is not
    // added again, --disable-gpu=1 counts as --disable-gpu being present so software mode adds
    // only --disable-gpu-compositing, and accessibility adds its switch last unless the user
    // already gave it.
    for (const Case& c : cases) {
        EXPECT_EQ(
            xweb_testing::ComposeEngineFlagsForTesting(c.existing, c.software, c.accessibility),
            c.expected)
            << c.existing;
    }
}

}  // namespace
}  // namespace orvane
