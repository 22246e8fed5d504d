/*
 * Runs ICMP echo probes through one socket per engine. Send registers an Echo under a key built
 * from address and sequence, then sends the request. Replies are read either by the engine's
 * receiver thread (ReceiveLoop) or, in kWaiters mode, by whichever waiter holds the reader role
 * (WaitReading). Both paths drain the socket through ReceiveWaiting into Complete, which times the
 * echo and wakes waiters on replied_. Shared keeps one engine per process and network namespace,
 * held through weak pointers.
 */
#include "accel/probe_service.h"

#include <array>

#include "core/guarded.h"
#include "platform/process.h"

namespace orvane {

// One outstanding request, shared by waiting_ and the caller's Ticket; done and result are written
// only by Complete under mutex_.
struct EchoEngine::Echo {
    uint32_t address_be = 0;
    uint16_t sequence = 0;
    Clock::time_point sent_at;
    bool done = false;
    EchoResult result;
};

namespace {

// The address takes bits 16 to 47 and the sequence the low 16, so no two pairs collide: 0x0A000001
// with sequence 5 gives 0x0A0000010005.
uint64_t KeyOf(uint32_t address_be, uint16_t sequence) {
    return (static_cast<uint64_t>(address_be) << 16) | sequence;
}

// Swaps the two bytes: 0x1234 becomes 0x3412.
uint16_t SwapBytes(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

// A socket serves the network namespace it was made in, and a forked child
// has none of its parent's threads: each (process, namespace) gets its own.
struct EngineSlot {
    uint32_t pid = 0;
    platform::NetworkNamespaceId ns;
    std::weak_ptr<EchoEngine> engine;
};

std::mutex& SlotsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<EngineSlot>& Slots() {
    static std::vector<EngineSlot> slots;
    return slots;
}

}  // namespace

// Slots hold weak pointers, so an engine nobody holds is destroyed and the next call makes a fresh
// one, reusing its slot.
std::shared_ptr<EchoEngine> EchoEngine::Shared() {
    const platform::NetworkNamespaceId ns = platform::CurrentNetworkNamespace();
    const uint32_t pid = platform::CurrentProcessId();
    std::lock_guard lock(SlotsMutex());
    std::vector<EngineSlot>& slots = Slots();
    EngineSlot* free_slot = nullptr;
    for (EngineSlot& slot : slots) {
        if (slot.pid != pid) {
            // Left from the parent of a fork: never touch what it points to.
            slot.pid = 0;
            slot.engine = std::weak_ptr<EchoEngine>();
        }
        // A slot of this process and namespace whose engine has expired is preferred for reuse
        // over any other free slot.
        if (slot.pid == pid && slot.ns == ns) {
            if (auto engine = slot.engine.lock()) return engine;
            free_slot = &slot;
        } else if (slot.pid == 0 || slot.engine.expired()) {
            if (free_slot == nullptr) free_slot = &slot;
        }
    }
    auto engine = std::make_shared<EchoEngine>(std::make_unique<platform::IcmpSocket>());
    // The slot pointer stays valid until return because nothing else changes the vector while
    // SlotsMutex is held.
    if (free_slot == nullptr) free_slot = &slots.emplace_back();
    *free_slot = EngineSlot{pid, ns, engine};
    return engine;
}

EchoEngine::EchoEngine(std::unique_ptr<platform::IcmpSocket> socket, EchoReading reading)
    : socket_(std::move(socket)), reading_(reading) {
    // A null socket is replaced by one opened with no socket kinds to try.
    if (!socket_)
        socket_ = std::make_unique<platform::IcmpSocket>(
            std::initializer_list<platform::IcmpSocketKind>{});
    // With an invalid socket, identifier_ stays 0 and no receiver starts, so every Send returns
    // null.
    if (!socket_->valid()) return;
    identifier_ = socket_->kind() == platform::IcmpSocketKind::kPing
                      ? SwapBytes(socket_->ping_identifier())
                      : static_cast<uint16_t>(platform::CurrentProcessId() & 0xFFFF);
    // Without a receiver thread in kOwnThread mode, Send refuses every request. That covers an
    // invalid wake_ and a failed thread start, whose exception is swallowed below.
    if (reading_ == EchoReading::kWaiters || !wake_.valid()) return;
    try {
        receiver_ = std::thread([this] {
            platform::NameCurrentThread(kReceiverThreadName);
            RunGuarded("probe receiver", [this] { ReceiveLoop(); });
        });
    } catch (const std::system_error&) {
    }
}

EchoEngine::~EchoEngine() {
    if (receiver_.joinable()) {
        // Wakes the receiver's endless wait so ReceiveLoop returns and join can finish.
        wake_.Signal();
        receiver_.join();
    }
}

EchoEngine::Ticket EchoEngine::Send(uint32_t address_be, bool track, bool* sent) {
    if (sent != nullptr) *sent = false;
    // Requests are only sent when something will read their replies.
    const bool read = reading_ == EchoReading::kWaiters ? socket_->valid() : receiver_.joinable();
    if (!read) return nullptr;
    auto echo = std::make_shared<Echo>();
    echo->address_be = address_be;
    echo->sequence = NextProbeSequence();
    {
        std::lock_guard lock(mutex_);
        echo->sent_at = Clock::now();
        // Registered before sending, so a reply that arrives before SendTo returns still finds its
        // entry.
        if (track) waiting_[KeyOf(address_be, echo->sequence)] = echo;
    }
    const auto request =
        BuildEchoRequest(identifier_, echo->sequence, static_cast<uint32_t>(ProbeClockMs()));
    if (!socket_->SendTo(address_be, request.data(), request.size())) {
        if (track) Forget(*echo);
        return nullptr;
    }
    if (sent != nullptr) *sent = true;
    return track ? echo : nullptr;
}

bool EchoEngine::Wait(const Ticket& echo, EchoResult* result, uint32_t timeout_ms) {
    if (!echo) return false;
    std::unique_lock lock(mutex_);
    // The deadline counts from sending, not from this call: waiting 500 ms on an echo sent 200 ms
    // ago waits at most 300 ms.
    const Clock::time_point deadline = echo->sent_at + std::chrono::milliseconds(timeout_ms);
    if (reading_ == EchoReading::kWaiters) {
        WaitReading(lock, *echo, deadline);
    } else {
        replied_.wait_until(lock, deadline, [&] { return echo->done; });
    }
    // On success Complete has already removed the entry; on timeout it is removed here, so a late
    // reply is dropped.
    if (!echo->done) {
        waiting_.erase(KeyOf(echo->address_be, echo->sequence));
        return false;
    }
    if (result != nullptr) *result = echo->result;
    return true;
}

void EchoEngine::Forget(const Echo& echo) {
    std::lock_guard lock(mutex_);
    waiting_.erase(KeyOf(echo.address_be, echo.sequence));
}

std::size_t EchoEngine::Outstanding() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void EchoEngine::WaitReading(std::unique_lock<std::mutex>& lock, const Echo& echo,
                             Clock::time_point deadline) {
    while (!echo.done) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return;
        // Only one waiter polls the socket at a time. The others sleep until it hands over or
        // their own deadline passes.
        if (reader_busy_) {
            // Another waiter reads for everyone and hands over when it is done.
            replied_.wait_until(lock, deadline);
            continue;
        }
        reader_busy_ = true;
        lock.unlock();
        // Rounded up, so a remainder of 0.3 ms waits 1 ms instead of 0 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const platform::WaitOutcome outcome = socket_->Wait(static_cast<int>(left), nullptr);
        if (outcome == platform::WaitOutcome::kReady) ReceiveWaiting();
        lock.lock();
        reader_busy_ = false;
        // Whoever waits on finds its reply taken in, or reads on.
        replied_.notify_all();
        if (outcome == platform::WaitOutcome::kFailed) {
            // A socket that cannot be waited on brings no reply: sit the
            // time out instead of spinning.
            replied_.wait_until(lock, deadline, [&] { return echo.done; });
            return;
        }
    }
}

void EchoEngine::ReceiveLoop() {
    for (;;) {
        // Any outcome other than a readable socket ends the thread, including the destructor's
        // wake signal.
        if (socket_->Wait(-1, &wake_) != platform::WaitOutcome::kReady) return;
        ReceiveWaiting();
    }
}

void EchoEngine::ReceiveWaiting() {
    std::array<uint8_t, kEchoReceiveBufferSize> buffer;
    const bool raw = socket_->kind() == platform::IcmpSocketKind::kRaw;
    for (;;) {
        const std::optional<platform::IcmpDatagram> datagram =
            socket_->ReceiveFrom(buffer.data(), buffer.size());
        // Reads until the socket has nothing left, so one wakeup handles a burst of replies.
        if (!datagram) return;
        const Clock::time_point read_at = Clock::now();
        const Clock::duration age =
            std::chrono::duration_cast<Clock::duration>(datagram->age.value_or(Clock::duration{}));
        const std::span<const uint8_t> bytes(buffer.data(), datagram->size);
        // Only raw-socket replies are filtered on identifier_ here. Unparseable or foreign
        // datagrams are skipped.
        std::optional<EchoReply> reply =
            raw ? ParseRawEchoReply(bytes, identifier_) : ParsePingEchoReply(bytes);
        if (!reply) continue;
        if (datagram->ttl) reply->ttl = static_cast<uint32_t>(*datagram->ttl);
        Complete(datagram->from_be, *reply, read_at, age);
    }
}

void EchoEngine::Complete(uint32_t from_be, const EchoReply& reply, Clock::time_point read_at,
                          Clock::duration age) {
    {
        std::lock_guard lock(mutex_);
        // A reply from any other address than the probed one is no answer,
        // whatever sequence it carries.
        auto found = waiting_.find(KeyOf(from_be, reply.sequence));
        if (found == waiting_.end()) return;
        Echo& echo = *found->second;
        // The reply counts from its arrival; an age reaching back past the
        // request (the wall clock set forward meanwhile) is not believed.
        auto elapsed = read_at - echo.sent_at;
        // Subtracting the age removes the time the reply lay unread: sent at 0, read at 30 ms, age
        // 4 ms gives 26 ms. An age of 40 ms would leave 30 ms.
        if (age < elapsed) elapsed -= age;
        const auto rounded = std::chrono::round<std::chrono::milliseconds>(elapsed).count();
        echo.result.sequence = reply.sequence;
        // A negative rounded value becomes 0.
        echo.result.rtt_ms = static_cast<uint32_t>(rounded < 0 ? 0 : rounded);
        echo.result.data_bytes = reply.data_bytes;
        echo.result.ttl = reply.ttl;
        echo.done = true;
        waiting_.erase(found);
    }
    // Notified after the lock is released. Waiters recheck done, so notifying every waiter is
    // harmless.
    replied_.notify_all();
}

}  // namespace orvane
