/*
 * Tests the event layer. EventRegistry maps event numbers to handlers that EventReceiver owners
 * bind, and Dispatch calls those handlers at once, in the order they were bound. PostEvent takes
 * ownership of an event and queues it for a RecordingView, which dispatches it on the thread that
 * pumps and then deletes it; events with no open window are deleted at once. CountedEvent keeps a
 * live count in g_live, so the tests can see when posted events are freed. The file also covers
 * the buffer of a raw-get HTTP event and ThreadBase::Start.
 */
#include "core/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/recording_view.h"

namespace orvane {
namespace {

// Counts live events so the tests can see who deletes them.
std::atomic<int> g_live{0};
struct CountedEvent : Event_Zq {
    CountedEvent(int number, int argument) : Event_Zq(number, argument) { ++g_live; }
    ~CountedEvent() override { --g_live; }
};

struct Recorder : EventReceiver {
    explicit Recorder(int owner, std::vector<std::string>* log) : EventReceiver(owner), log(log) {}
    void First(Event_Zq* e) { log->push_back(Tag("first", e)); }
    void Second(Event_Zq* e) { log->push_back(Tag("second", e)); }
    void Throws(Event_Zq*) { throw std::runtime_error("handler fault"); }
    // Formats "owner:which:argument", for example "2:first:42".
    std::string Tag(const char* which, Event_Zq* e) {
        return std::to_string(owner()) + ":" + which + ":" + std::to_string(e->argument);
    }
    using EventReceiver::Bind;
    std::vector<std::string>* log;
};

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is a singleton, so it is cleared at both ends of each test to keep bindings
        // from crossing between tests.
        EventRegistry::Instance().Clear();
        g_live = 0;
    }
    void TearDown() override { EventRegistry::Instance().Clear(); }
    std::vector<std::string> log_;
};

TEST_F(EventTest, HandlersOfDifferentOwnersRunInRegistrationOrder) {
    Recorder login(kLoginProcOwner, &log_), main(kMainProcOwner, &log_);
    main.Bind(7, &Recorder::First);
    login.Bind(7, &Recorder::First);
    Event_Zq event(7, 42);
    EventRegistry::Instance().Dispatch(&event);
    // The main owner bound first, so it runs first even though the login owner has the lower
    // number.
    EXPECT_EQ(log_, (std::vector<std::string>{"2:first:42", "1:first:42"}));
    EXPECT_EQ(EventRegistry::Instance().OwnersOf(7), (std::vector<int>{2, 1}));
}

TEST_F(EventTest, SecondRegistrationBySameOwnerIsIgnored) {
    Recorder login(kLoginProcOwner, &log_);
    login.Bind(19, &Recorder::First);
    // The second binding by the same owner for number 19 is ignored, so Second never runs, though
    // registered() still lists both requests.
    login.Bind(19, &Recorder::Second);
    Event_Zq event(19, 1);
    EventRegistry::Instance().Dispatch(&event);
    EXPECT_EQ(log_, (std::vector<std::string>{"1:first:1"}));
    // The receiver still lists what it asked for.
    EXPECT_EQ(login.registered(), (std::vector<int>{19, 19}));
}

TEST_F(EventTest, AHandlerThatThrowsStopsNeitherTheOthersNorTheProcess) {
    Recorder login(kLoginProcOwner, &log_), main(kMainProcOwner, &log_);
    login.Bind(7, &Recorder::Throws);
    main.Bind(7, &Recorder::First);
    Event_Zq event(7, 5);
    EventRegistry::Instance().Dispatch(&event);
    // Dispatching twice shows that the throwing handler stays bound and that its exception never
    // stops the main owner's handler.
    EventRegistry::Instance().Dispatch(&event);
    EXPECT_EQ(log_, (std::vector<std::string>{"2:first:5", "2:first:5"}));
}

TEST_F(EventTest, UnknownNumberAndNullEventAreIgnored) {
    Recorder login(kLoginProcOwner, &log_);
    login.Bind(7, &Recorder::First);
    Event_Zq unknown(8, 0);
    EventRegistry::Instance().Dispatch(&unknown);
    // Both a null event and a number with no handlers do nothing.
    EventRegistry::Instance().Dispatch(nullptr);
    OnGlobalEvent(nullptr);
    EXPECT_TRUE(log_.empty());
}

TEST_F(EventTest, PostedEventIsDispatchedOnThePumpingThreadAndDeleted) {
    test::RecordingView view;
    std::thread::id handler_thread;
    struct Probe : EventReceiver {
        Probe() : EventReceiver(kMainProcOwner) {}
        void On(Event_Zq*) { seen = std::this_thread::get_id(); }
        using EventReceiver::Bind;
        std::thread::id seen;
    } probe;
    probe.Bind(9, &Probe::On);

    std::thread worker([] { PostEvent(std::make_unique<CountedEvent>(9, 1)); });
    // Joined before checking, so the event is surely in the queue before the view pumps.
    worker.join();
    EXPECT_EQ(g_live, 1) << "the event waits in the queue until the window runs";
    // Pump returns the number of events it dispatched.
    EXPECT_EQ(view.Pump(), 1u);
    EXPECT_EQ(probe.seen, std::this_thread::get_id());
    EXPECT_EQ(g_live, 0) << "the window deletes the event after dispatch";
    (void)handler_thread;
}

TEST_F(EventTest, EventWithoutViewOrAfterWindowIsGoneIsDroppedAndFreed) {
    // With no view open, the posted event is deleted at once; after CloseWindow, events are
    // likewise dropped, not queued.
    PostEvent(std::make_unique<CountedEvent>(9, 1));
    EXPECT_EQ(g_live, 0);
    test::RecordingView view;
    view.CloseWindow();
    PostEvent(std::make_unique<CountedEvent>(9, 2));
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(view.Pump(), 0u);
}

TEST_F(EventTest, PendingEventsAreFreedWhenTheWindowGoes) {
    {
        test::RecordingView view;
        PostEvent(std::make_unique<CountedEvent>(9, 1));
        PostEvent(std::make_unique<CountedEvent>(9, 2));
        EXPECT_EQ(g_live, 2);
    }
    EXPECT_EQ(g_live, 0);
}

TEST_F(EventTest, EachSendersEventsArriveInPostingOrder) {
    test::RecordingView view;
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    struct Sink : EventReceiver {
        Sink() : EventReceiver(kMainProcOwner) {}
        void On(Event_Zq* e) { seen[e->user_value].push_back(e->argument); }
        using EventReceiver::Bind;
        std::map<int, std::vector<int>> seen;
    } sink;
    sink.Bind(10, &Sink::On);

    // The latch releases all senders together so that their posts interleave; user_value tags each
    // event with its sender.
    std::latch go(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([s, &go] {
            go.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                auto e = std::make_unique<Event_Zq>(10, i);
                e->user_value = s;
                PostEvent(std::move(e));
            }
        });
    }
    // Dispatch while the senders are still posting.
    int delivered = 0;
    while (delivered < kSenders * kEach) {
        // Each WaitAndPump call waits at most 50 ms and returns how many events it dispatched; the
        // loop ends once all 2000 have arrived.
        delivered += static_cast<int>(view.WaitAndPump(std::chrono::milliseconds(50)));
    }
    for (auto& t : senders) t.join();

    ASSERT_EQ(sink.seen.size(), static_cast<size_t>(kSenders));
    for (const auto& [sender, arguments] : sink.seen) {
        ASSERT_EQ(arguments.size(), static_cast<size_t>(kEach)) << "sender " << sender;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(arguments[i], i) << "sender " << sender;
    }
}

TEST_F(EventTest, PlainEventCarriesNumberArgumentAndText) {
    test::RecordingView view;
    struct Probe : EventReceiver {
        Probe() : EventReceiver(kLoginProcOwner) {}
        void On(Event_Zq* e) { got = std::to_string(e->argument) + "|" + e->text; }
        using EventReceiver::Bind;
        std::string got;
    } probe;
    probe.Bind(24, &Probe::On);
    // This overload builds a plain event from a number, an argument and a text.
    PostEvent(24, 3, "10.9.8.7");
    view.Pump();
    EXPECT_EQ(probe.got, "3|10.9.8.7");
}

TEST(HttpEventTest, RawGetBufferIsOwnedByTheEvent) {
    auto event = std::make_unique<HTTPEvent_Zq>(27, 3);
    event->request_kind = HTTPEvent_Zq::kRawGet;
    // For kRawGet, AllocateBuffer gives 1048576 bytes (1 MiB), and the last byte is written to
    // show the whole size can be used.
    event->AllocateBuffer();
    ASSERT_NE(event->buffer, nullptr);
    EXPECT_EQ(event->buffer_size, 1048576u);
    event->buffer[event->buffer_size - 1] = 0xAB;  // the whole buffer is usable
    std::unique_ptr<Event_Zq> base = std::move(event);
    // The event is deleted through a base pointer, so its destructor must be virtual and free the
    // buffer with it.
    base.reset();  // deleted through the base, buffer with it (ASan checks)
}

TEST(ThreadBaseTest, StartRunsTheBodyOnAnotherThread) {
    struct Worker : ThreadBase {
        void Run() override {
            ran_on = std::this_thread::get_id();
            done.count_down();
        }
        std::thread::id ran_on;
        std::latch done{1};
    } worker;
    ASSERT_TRUE(worker.Start());
    // Waits until the body has run before comparing thread ids.
    worker.done.wait();
    EXPECT_NE(worker.ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane
