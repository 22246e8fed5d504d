/*
 * Checks how RegisterEvent binds a member function to an element event or a window message. The
 * handler's parameter count and the record's mode choose which event arguments it receives. Each
 * Recorder handler logs its arguments and returns 5, so a test sees both what was passed and that
 * the handler's result became the event's result. Combinations that do not fit show an error box
 * instead of a call; SetUp records these boxes rather than showing them. Further tests cover
 * duplicate records, removal with mode -1, the handled flag, dead handles, self-removal and
 * xc_event names.
 */
#include "framework/bind_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui_test_support.h"

namespace orvane {
namespace {

// Handlers of every parameter count; each notes what it was given.
class Recorder {
public:
    // Every handler goes through Note, so calls holds one entry per invocation, with its arguments
    // in order.
    int OnOne(bool*) { return Note({}); }
    int OnTwo(XcArg a, bool*) { return Note({a}); }
    int OnThree(XcArg a, XcArg b, bool*) { return Note({a, b}); }
    int OnFour(XcArg a, XcArg b, XcArg c, bool*) { return Note({a, b, c}); }
    int OnFive(XcArg a, XcArg b, XcArg c, XcArg d, bool*) { return Note({a, b, c, d}); }
    // Sets handled and logs -1 as a marker, so a log shows which of an object's handlers ran and
    // in what order.
    int Handles(bool* handled) {
        *handled = true;
        return Note({-1});
    }
    // Binds through the macro, which names the member as written.
    int BindHandles(HXCGUI handle, int event) {
        // XC_BIND supplies the member pointer and its spelled text as the name. Register below
        // writes that name out by hand instead.
        return XC_BIND(handle, event, 0, &Recorder::Handles);
    }

    std::vector<std::vector<XcArg>> calls;

private:
    // The return of 5 lets the dispatch test tell a handler's result apart from the 0 returned
    // when no handler ran.
    int Note(std::vector<XcArg> args) {
        calls.push_back(std::move(args));
        return 5;
    }
};

// count is the handler's total parameter count, bool* included; any count above 4 picks OnFive.
// Mode -1 removes the matching record instead of adding one. The tests expect 1 on success and 0
// otherwise.
int Register(HXCGUI handle, int event, int mode, Recorder* r, int count) {
    switch (count) {
        case 1:
            return RegisterEvent(handle, event, mode, r, &Recorder::OnOne, "&Recorder::OnOne");
        case 2:
            return RegisterEvent(handle, event, mode, r, &Recorder::OnTwo, "&Recorder::OnTwo");
        case 3:
            return RegisterEvent(handle, event, mode, r, &Recorder::OnThree, "&Recorder::OnThree");
        case 4:
            return RegisterEvent(handle, event, mode, r, &Recorder::OnFour, "&Recorder::OnFour");
        default:
            return RegisterEvent(handle, event, mode, r, &Recorder::OnFive, "&Recorder::OnFive");
    }
}

// Each test gets a 200 by 100 window holding one element, closed in TearDown.
class BindEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be on before any dispatch, so that error boxes land in the record instead of on
        // screen.
        xcgui_testing::RecordMessageBoxesForTesting(true);
        window_ = XWnd_Create(0, 0, 200, 100, "binding");
        element_ = XEle_Create(0, 0, 50, 20, window_);
        ASSERT_NE(element_, nullptr);
    }
    void TearDown() override { XWnd_CloseWindow(window_); }

    test::UiTest ui_;
    HWINDOW window_ = nullptr;
    HELE element_ = nullptr;
};

// The handler's parameter count and the record's mode decide which event
// arguments it gets; a combination that does not fit shows the error box.
struct DispatchCase {
    bool window;  // a window message, else an element event
    // The handler's parameter count, including the bool*.
    int count;
    // The mode passed to RegisterEvent for this row.
    int mode;
    // Argument places A1..A5 (0 = the handle, 3 = the message) or the
    // expected error text.
    std::vector<int> places;
    // Null when the row expects the handler to run.
    const char* error;
};

class DispatchTableTest : public BindEventTest,
                          public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTableTest, HandsTheArgumentsOfItsRow) {
    const DispatchCase& c = GetParam();
    Recorder recorder;
    HXCGUI target = c.window ? static_cast<HXCGUI>(window_) : static_cast<HXCGUI>(element_);
    // Window rows use the plain message number 5000; element rows use the button click event.
    const int event = c.window ? 5000 : XE_BNCLICK;
    ASSERT_EQ(Register(target, event, c.mode, &recorder, c.count), 1);

    // Both paths send wParam 7 and lParam 9, so places 4 and 5 can be recognised in the log.
    const int result =
        c.window ? XWnd_SendMessage(window_, event, 7, 9) : XEle_SendEvent(element_, event, 7, 9);

    // What each place holds: A1 = A2 = the handle; A3 the message number
    // (window) or the element again; A4 = wParam 7; A5 = lParam 9.
    const auto handle = reinterpret_cast<XcArg>(target);
    // For example, the element row {false, 4, 1, {2, 4, 5}} expects {handle, 7, 9}. The window row
    // {true, 4, 0, {3, 4, 5}} expects {5000, 7, 9}.
    const XcArg places[] = {handle, handle, c.window ? XcArg{5000} : handle, 7, 9};
    const auto boxes = xcgui_testing::TakeRecordedMessageBoxesForTesting();
    // On a mismatch the handler never runs, the send returns 0 and exactly one box appears.
    if (c.error != nullptr) {
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(result, 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.error);
        EXPECT_EQ(boxes[0].caption, "error");
        return;
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(result, 5);
    ASSERT_EQ(recorder.calls.size(), 1u);
    std::vector<XcArg> expected;
    // Places are numbered from 1, hence place - 1.
    for (int place : c.places) expected.push_back(places[place - 1]);
    EXPECT_EQ(recorder.calls[0], expected);
}

// Mode 1 adds the handle before the event arguments; mode 0 does not. For two parameters, mode 0
// receives wParam and mode 1 the handle. One parameter with mode 1 and five with mode 0 fail for
// both targets. Element events also fail for modes other than 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchTableTest,
    ::testing::Values(
        // element events
        DispatchCase{false, 1, 0, {}, nullptr},
        DispatchCase{false, 1, 1, {}, "HandleEvent_cpp_Call a1"},
        DispatchCase{false, 2, 0, {4}, nullptr}, DispatchCase{false, 2, 1, {2}, nullptr},
        DispatchCase{false, 3, 0, {4, 5}, nullptr}, DispatchCase{false, 3, 1, {2, 4}, nullptr},
        DispatchCase{false, 4, 0, {3, 4, 5}, nullptr},
        DispatchCase{false, 4, 1, {2, 4, 5}, nullptr},
        DispatchCase{false, 5, 0, {}, "HandleEvent_cpp_Call a5"},
        DispatchCase{false, 5, 1, {2, 3, 4, 5}, nullptr},
        DispatchCase{false, 2, 2, {}, "HandleEvent_cpp_Call a2"},
        DispatchCase{false, 3, 7, {}, "HandleEvent_cpp_Call a3"},
        DispatchCase{false, 4, 2, {}, "HandleEvent_cpp_Call a4"},
        // window messages
        DispatchCase{true, 1, 0, {}, nullptr},
        DispatchCase{true, 1, 1, {}, "HandleEvent_cpp_Call a1"},
        DispatchCase{true, 2, 0, {4}, nullptr}, DispatchCase{true, 3, 0, {4, 5}, nullptr},
        DispatchCase{true, 3, 1, {2, 4}, nullptr}, DispatchCase{true, 4, 0, {3, 4, 5}, nullptr},
        DispatchCase{true, 4, 1, {2, 4, 5}, nullptr},
        DispatchCase{true, 5, 1, {2, 3, 4, 5}, nullptr},
        DispatchCase{true, 5, 0, {}, "HandleEvent_cpp_Call a5"}));

// The mismatched record stays registered, so each send shows a fresh box and the handler is never
// called.
TEST_F(BindEventTest, OneParameterHandlerWithModeOneNeverRuns) {
    Recorder recorder;
    ASSERT_EQ(Register(element_, XE_BNCLICK, 1, &recorder, 1), 1);
    XEle_SendEvent(element_, XE_BNCLICK, 0, 0);
    XEle_SendEvent(element_, XE_BNCLICK, 0, 0);
    EXPECT_TRUE(recorder.calls.empty());
    const auto boxes = xcgui_testing::TakeRecordedMessageBoxesForTesting();
    ASSERT_EQ(boxes.size(), 2u);  // one box per event
    EXPECT_EQ(boxes[1].text, "HandleEvent_cpp_Call a1");
}

// Registering the same object and member twice is not merged; each record gets its own call per
// event.
TEST_F(BindEventTest, SameMemberTwiceMakesTwoRecordsAndRemovalTakesOne) {
    Recorder recorder;
    Recorder other;
    ASSERT_EQ(Register(element_, XE_BNCLICK, 1, &recorder, 2), 1);
    ASSERT_EQ(Register(element_, XE_BNCLICK, 1, &recorder, 2), 1);
    ASSERT_EQ(Register(element_, XE_BNCLICK, 1, &other, 2), 1);
    XEle_SendEvent(element_, XE_BNCLICK, 0, 0);
    EXPECT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(other.calls.size(), 1u);

    // Removal finds the registration of the same object and member only.
    EXPECT_EQ(Register(element_, XE_BNCLICK, -1, &recorder, 2), 1);
    // Removing a member that was never registered returns 0 and leaves the other records alone.
    EXPECT_EQ(Register(element_, XE_BNCLICK, -1, &recorder, 3), 0);  // another member
    recorder.calls.clear();
    other.calls.clear();
    XEle_SendEvent(element_, XE_BNCLICK, 0, 0);
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(other.calls.size(), 1u);

    EXPECT_EQ(Register(element_, XE_BNCLICK, -1, &recorder, 2), 1);
    // A second removal finds no record left and returns 0.
    EXPECT_EQ(Register(element_, XE_BNCLICK, -1, &recorder, 2), 0);  // none left
    recorder.calls.clear();
    XEle_SendEvent(element_, XE_BNCLICK, 0, 0);
    EXPECT_TRUE(recorder.calls.empty());
}

// Handlers of one message run in registration order. Once Handles sets handled, the later handler
// of second is skipped, while first has logged OnOne and then Handles.
TEST_F(BindEventTest, HandledStopsTheLaterHandlers) {
    Recorder first;
    Recorder second;
    ASSERT_EQ(Register(window_, 5001, 0, &first, 1), 1);
    ASSERT_EQ(first.BindHandles(window_, 5001), 1);
    ASSERT_EQ(Register(window_, 5001, 0, &second, 1), 1);
    XWnd_SendMessage(window_, 5001, 0, 0);
    EXPECT_EQ(first.calls.size(), 2u);  // its plain handler, then the one that handles
    EXPECT_TRUE(second.calls.empty());
}

// Closing the window also makes its element a dead handle. Registration on either, or on null,
// returns 0, and so does removal.
TEST_F(BindEventTest, RegistrationOnAGoneHandleFailsAndFreesTheRecord) {
    Recorder recorder;
    HWINDOW gone = XWnd_Create(0, 0, 10, 10, "gone");
    HELE gone_element = XEle_Create(0, 0, 5, 5, gone);
    XWnd_CloseWindow(gone);
    // The sanitizer build would report the record if it were not freed.
    EXPECT_EQ(Register(gone, 5000, 0, &recorder, 1), 0);
    EXPECT_EQ(Register(gone_element, XE_BNCLICK, 1, &recorder, 2), 0);
    EXPECT_EQ(Register(nullptr, XE_BNCLICK, 1, &recorder, 2), 0);
    EXPECT_EQ(Register(gone_element, XE_BNCLICK, -1, &recorder, 2), 0);
}

// The handler removes its own record while running. Its removal result of 1 becomes the send's
// result, and the second send finds no record to call.
TEST_F(BindEventTest, HandlerMayRemoveItselfWhileRunning) {
    struct SelfRemoving {
        HELE element;
        int runs = 0;
        int OnClick(HELE, bool*) {
            ++runs;
            return RegisterEvent(element, XE_BNCLICK, -1, this, &SelfRemoving::OnClick, "");
        }
    } handler{element_};
    ASSERT_EQ(RegisterEvent(element_, XE_BNCLICK, 1, &handler, &SelfRemoving::OnClick, ""), 1);
    EXPECT_EQ(XEle_SendEvent(element_, XE_BNCLICK, 0, 0), 1);
    XEle_SendEvent(element_, XE_BNCLICK, 0, 0);
    EXPECT_EQ(handler.runs, 1);
}

// Names up to 259 bytes are kept whole, longer ones are cut to 259, and a null name becomes empty.
TEST(XcEventTest, KeepsNamesUpTo259Bytes) {
    const std::string exact(259, 'n');
    xc_event whole(0, nullptr, exact.c_str());
    EXPECT_EQ(std::string(whole.name), exact);

    const std::string longer(400, 'm');
    xc_event cut(0, nullptr, longer.c_str());
    EXPECT_EQ(std::strlen(cut.name), 259u);

    xc_event unnamed(1, nullptr, nullptr);
    EXPECT_STREQ(unnamed.name, "");
    // Passing a null pointer leaves the member second null.
    EXPECT_EQ(unnamed.second, nullptr);
}

}  // namespace
}  // namespace orvane
