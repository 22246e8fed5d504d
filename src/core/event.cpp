/*
 * Holds the event records, the handler registry, the posting path and the worker-thread start. A
 * worker passes ownership of an event to PostEvent, which hands it to the view. The user-interface
 * thread then gives it to OnGlobalEvent, which takes ownership, runs every registered handler for
 * its number through RunGuarded, and deletes it.
 */
#include "core/event.h"

#include <system_error>
#include <thread>

#include "core/guarded.h"
#include "core/view_interface.h"

namespace orvane {

HTTPEvent_Zq::~HTTPEvent_Zq() = default;

void HTTPEvent_Zq::AllocateBuffer(uint32_t size) {
    // Replaces any earlier buffer; the new one is zero-filled, and buffer and buffer_size describe
    // it.
    owned_buffer = std::make_unique<unsigned char[]>(size);
    buffer = owned_buffer.get();
    buffer_size = size;
}

EventRegistry& EventRegistry::Instance() {
    static EventRegistry registry;
    return registry;
}

bool EventRegistry::Register(int number, int owner, std::unique_ptr<eventFuncB> handler) {
    if (!handler) return false;
    // Reached only with a non-null handler; operator[] creates the number's list when it is first
    // needed.
    auto& entries = table_[number];
    for (const auto& entry : entries) {
        // A second handler from the same owner is rejected and destroyed when the call returns.
        if (entry.owner == owner) return false;
    }
    entries.push_back(Entry{owner, std::move(handler)});
    return true;
}

void EventRegistry::Dispatch(Event_Zq* event) const {
    if (event == nullptr) return;
    auto it = table_.find(event->number);
    if (it == table_.end()) return;
    for (const auto& entry : it->second) {
        RunGuarded("event " + std::to_string(event->number),
                   [&] { entry.handler->Invoke(event); });
    }
}

std::vector<int> EventRegistry::OwnersOf(int number) const {
    std::vector<int> owners;
    auto it = table_.find(number);
    if (it != table_.end()) {
        for (const auto& entry : it->second) owners.push_back(entry.owner);
    }
    return owners;
}

void EventRegistry::Clear() { table_.clear(); }

void PostEvent(std::unique_ptr<Event_Zq> event) {
    if (!event) return;
    if (ViewInterface* view = View()) view->PostGlobalEvent(std::move(event));
}

void PostEvent(int number, int argument, std::string text) {
    auto event = std::make_unique<Event_Zq>(number, argument);
    event->text = std::move(text);
    PostEvent(std::move(event));
}

void OnGlobalEvent(Event_Zq* event) {
    if (event == nullptr) return;
    // Ownership is taken before dispatch, so the event is deleted when this function returns.
    std::unique_ptr<Event_Zq> owned(event);
    EventRegistry::Instance().Dispatch(owned.get());
}

bool ThreadBase::Start() {
    try {
        // The thread is detached; a std::system_error from creating it makes Start return false.
        std::thread([this] { RunGuarded("worker thread", [this] { Run(); }); }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace orvane
