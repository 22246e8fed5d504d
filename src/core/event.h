// Events: records that worker threads post to the user-interface thread, and
// the process-wide registry of handlers that receive them.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// Event numbers dispatched to handlers. Numbers 2, 4 and 5 name request
// records that are filled synchronously and never posted.
namespace EventId {
inline constexpr int kStartupStatus = 6;
inline constexpr int kSignInProgress = 7;
inline constexpr int kAccelResult = 9;
inline constexpr int kProbeLatency = 10;
inline constexpr int kTunnelDelay = 11;
inline constexpr int kPictureReady = 12;
inline constexpr int kSignedInElsewhere = 13;
inline constexpr int kKickOtherTerminal = 14;
inline constexpr int kSignedOut = 15;
inline constexpr int kNodeList = 19;
inline constexpr int kMembershipExpiry = 20;
inline constexpr int kPushMessage = 21;
inline constexpr int kPushConnected = 22;
inline constexpr int kTraffic = 23;
inline constexpr int kBadNode = 24;
inline constexpr int kUserInfo = 25;
inline constexpr int kCouponResult = 26;
inline constexpr int kVerifyPicture = 27;
inline constexpr int kRegisterResult = 28;
inline constexpr int kResetResult = 29;
inline constexpr int kRegisterSms = 30;
inline constexpr int kPaymentPage = 31;
inline constexpr int kResetSms = 35;
inline constexpr int kBannersReady = 36;
}  // namespace EventId

// Owner numbers of the two receivers.
inline constexpr int kLoginProcOwner = 1;
inline constexpr int kMainProcOwner = 2;

// One event. Owned by whoever holds the pointer; after dispatch the
// user-interface thread deletes it through the virtual destructor.
struct Event_Zq {
    Event_Zq() = default;
    Event_Zq(int number, int argument) : number(number), argument(argument) {}
    virtual ~Event_Zq() = default;

    int32_t number = 0;
    // Plain events: a status or kind. HTTP events: the attempt count, then the
    // answer's "ret" (raw GET: the number of bytes received).
    int32_t argument = 0;
    int32_t answer_time = 0;  // HTTP events: the answer's "timestamp"
    unsigned char* buffer = nullptr;  // raw GET: receive buffer
    uint32_t buffer_size = 0;
    int32_t user_value = 0;   // raw GET: passed through to the handler
    int32_t detail_code = 0;  // sign-in results: reason of a failure
    std::string text;         // plain: message; HTTP: the answer's "msg"
    std::string second_text;  // HTTP: the answer's "code"
    bool succeeded = false;   // HTTP: an attempt succeeded
    Json::Value data;         // HTTP: "ret_data"; plain: extra data
};

// A service request whose answer becomes the event.
struct HTTPEvent_Zq : Event_Zq {
    using Event_Zq::Event_Zq;
    ~HTTPEvent_Zq() override;

    static constexpr int kServiceRequest = 2;
    static constexpr int kServiceRequestAlt = 3;
    static constexpr int kRawGet = 4;
    static constexpr uint32_t kRawBufferSize = 1048576;

    int32_t request_kind = kServiceRequest;
    std::string purpose;  // short name for failure logs
    std::string path;     // service path
    std::string address;  // full address (raw GET)
    std::map<std::string, std::string> parameters;
    // Raw GET: the buffer the event owns (buffer points into it).
    std::unique_ptr<unsigned char[]> owned_buffer;

    // Gives the event a receive buffer of the given size (raw GET).
    void AllocateBuffer(uint32_t size = kRawBufferSize);
};

// Abstract handler.
class eventFuncB {
public:
    virtual ~eventFuncB() = default;
    virtual void Invoke(Event_Zq* event) = 0;
};

// A member function of a receiving object.
template <class Receiver>
class EventFunc final : public eventFuncB {
public:
    using Member = void (Receiver::*)(Event_Zq*);
    EventFunc(Receiver* object, Member member) : object_(object), member_(member) {}
    void Invoke(Event_Zq* event) override { (object_->*member_)(event); }

private:
    Receiver* object_;
    Member member_;
};

// Process-wide table: event number -> handlers in registration order, at most
// one per owner. Filled at start-up before any worker can post; read on the
// user-interface thread only.
class EventRegistry {
public:
    static EventRegistry& Instance();

    // Keeps the first handler an owner registers for a number; a second one
    // from the same owner is discarded. Returns whether it was kept.
    bool Register(int number, int owner, std::unique_ptr<eventFuncB> handler);

    // User-interface thread: calls every handler of the event's number in
    // order. Unknown numbers and null events are ignored.
    void Dispatch(Event_Zq* event) const;

    // Owners registered for a number, in order (for inspection and tests).
    std::vector<int> OwnersOf(int number) const;

    // Forgets every handler (tests; the product never removes handlers).
    void Clear();

private:
    struct Entry {
        int owner;
        std::unique_ptr<eventFuncB> handler;
    };
    std::map<int, std::vector<Entry>> table_;
};

// Base of LoginProc and MainProc.
class EventReceiver {
public:
    explicit EventReceiver(int owner) : owner_(owner) {}
    virtual ~EventReceiver() = default;

    int owner() const { return owner_; }
    const std::vector<int>& registered() const { return registered_; }

protected:
    template <class Receiver>
    void Bind(int number, void (Receiver::*member)(Event_Zq*)) {
        EventRegistry::Instance().Register(
            number, owner_,
            std::make_unique<EventFunc<Receiver>>(static_cast<Receiver*>(this), member));
        registered_.push_back(number);
    }

private:
    int owner_;
    std::vector<int> registered_;
};

// Any thread: hands the event to the view, which posts it to the
// user-interface thread. Without a view the event is dropped.
void PostEvent(std::unique_ptr<Event_Zq> event);
// Convenience: a plain event with number, argument and text.
void PostEvent(int number, int argument, std::string text = {});

// User-interface thread: what the main window does with a posted event
// (message 6025): dispatch it, then delete it. A null event is ignored.
void OnGlobalEvent(Event_Zq* event);

// A thread whose body is Run(). Start() launches a detached thread; the
// object must outlive it.
class ThreadBase {
public:
    virtual ~ThreadBase() = default;
    virtual void Run() = 0;
    bool Start();
};

}  // namespace orvane
