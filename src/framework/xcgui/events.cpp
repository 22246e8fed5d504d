// Handler records of windows and elements and the calls into them.
#include <algorithm>
#include <cstring>

#include "framework/xcgui/internal.h"

// Zero-fills name first and copies at most sizeof(name) - 1 bytes, so the buffer always ends in a
// NUL even when name_ is too long; a null name_ leaves it empty.
xc_event::xc_event(int mode_, bind_event_cpp* binding_, const char* name_)
    : mode(mode_), binding(binding_) {
    std::memset(name, 0, sizeof(name));
    if (name_ != nullptr) std::strncpy(name, name_, sizeof(name) - 1);
}

xc_event::~xc_event() = default;

namespace orvane::xc {

// Dispatch loops hold their own copy of this flag, so a handler that destroys the target makes the
// running loop stop before it reads handlers_ again.
EventTarget::~EventTarget() { *alive_ = false; }

// Records go to the end of the event's list, so handlers run in the order they were added. No
// duplicate check is made: the same binding added twice is called twice.
bool EventTarget::AddHandler(int event, xc_event* record) {
    if (record == nullptr || record->binding == nullptr) return false;
    handlers_[event].emplace_back(record);
    return true;
}

// Matches by binding->Equal rather than by pointer, so the caller may pass a new record that
// describes an existing binding. Only the first equal record in the list is removed.
bool EventTarget::RemoveHandler(int event, const xc_event* like) {
    if (like == nullptr || like->binding == nullptr) return false;
    auto found = handlers_.find(event);
    if (found == handlers_.end()) return false;
    List& list = found->second;
    auto match = std::find_if(list.begin(), list.end(), [like](const auto& record) {
        return record->binding->Equal(like->binding.get());
    });
    if (match == list.end()) return false;
    // A dispatch running right now holds its own reference, so the record
    // outlives a handler that removes itself.
    list.erase(match);
    return true;
}

// Records without a binding are kept. Lists that become empty stay in the map, which is why
// HasHandler also tests for emptiness.
void EventTarget::RemoveHandlersOf(const void* object) {
    for (auto& [event, list] : handlers_) {
        std::erase_if(list, [object](const auto& record) {
            return record->binding != nullptr && record->binding->GetObject() == object;
        });
    }
}

bool EventTarget::HasHandler(int event) const {
    auto found = handlers_.find(event);
    return found != handlers_.end() && !found->second.empty();
}

// Compares record pointers, not bindings. A record removed during a dispatch and then re-added as
// a new object is still skipped by the loop that copied the old list.
bool EventTarget::StillRegistered(int event, const xc_event* record) const {
    auto found = handlers_.find(event);
    if (found == handlers_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [record](const auto& r) { return r.get() == record; });
}

// The returned value comes from the last handler called, or 0 if none ran. The loop stops early
// once a handler sets *handled, so handled must point to valid storage.
int EventTarget::DispatchWindow(std::uintptr_t self, int msg, WPARAM wparam, LPARAM lparam,
                                bool* handled) {
    auto found = handlers_.find(msg);
    if (found == handlers_.end()) return 0;
    // Copying the list keeps the records alive and the iteration valid while handlers add or
    // remove entries. Handlers added during this dispatch do not run until the next one.
    const List list = found->second;
    const std::shared_ptr<bool> alive = alive_;
    const auto window = static_cast<XcArg>(self);
    int result = 0;
    for (const auto& record : list) {
        if (!*alive) break;  // a handler ended the window
        if (!StillRegistered(msg, record.get())) continue;
        // The window handle fills both leading arguments, and the handled pointer travels as an
        // XcArg so the handler can set it.
        result = record->binding->DispatchWindowEvent(record->mode, window, window, msg,
                                                      static_cast<XcArg>(wparam), lparam,
                                                      reinterpret_cast<XcArg>(handled));
        if (*handled) break;
    }
    return result;
}

// Works like DispatchWindow, but the element id goes first and the caller chooses the remaining
// three arguments.
int EventTarget::DispatchElement(std::uintptr_t self, int event, XcArg e2, XcArg e3, XcArg e4,
                                 bool* handled) {
    auto found = handlers_.find(event);
    if (found == handlers_.end()) return 0;
    const List list = found->second;
    const std::shared_ptr<bool> alive = alive_;
    int result = 0;
    for (const auto& record : list) {
        if (!*alive) break;
        if (!StillRegistered(event, record.get())) continue;
        result = record->binding->DispatchElementEvent(record->mode, static_cast<XcArg>(self), e2,
                                                       e3, e4, reinterpret_cast<XcArg>(handled));
        if (*handled) break;
    }
    return result;
}

}  // namespace orvane::xc

using namespace orvane::xc;

bool _XEle_RegEvent(HELE element, int event, xc_event* record) {
    auto* item = Find<ItemWidget>(element);
    if (item == nullptr || !item->IsElement()) return false;
    const bool added = item->AddHandler(event, record);
    // Adding a paint handler can change whether the element counts as opaque, so the opacity is
    // worked out again.
    if (event == XE_PAINT) item->RefreshOpaque();
    return added;
}

bool _XWnd_RegEvent(HWINDOW window, int msg, xc_event* record) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return false;
    return target->AddHandler(msg, record);
}

bool _XEle_RemoveEvent(HXCGUI object, int event, xc_event* record) {
    // Elements are tried before windows, so one call removes handlers from either kind of object.
    if (auto* item = Find<ItemWidget>(object)) {
        const bool removed = item->RemoveHandler(event, record);
        if (event == XE_PAINT) item->RefreshOpaque();
        return removed;
    }
    if (WindowWidget* window = WindowOf(object)) return window->RemoveHandler(event, record);
    return false;
}

int XEle_SendEvent(HELE element, int event, WPARAM wparam, LPARAM lparam) {
    auto* item = Find<ItemWidget>(element);
    if (item == nullptr || !item->IsElement()) return 0;
    bool handled = false;
    const auto self = static_cast<XcArg>(item->id());
    // For XE_LBUTTONUP, wparam and lparam move up one place and the last argument is 0; every
    // other event passes the element id before them. The handled flag is local and is dropped.
    if (event == XE_LBUTTONUP) {
        return item->DispatchElement(item->id(), event, static_cast<XcArg>(wparam), lparam, 0,
                                     &handled);
    }
    return item->DispatchElement(item->id(), event, self, static_cast<XcArg>(wparam), lparam,
                                 &handled);
}

void XC_RemoveEventsOf(const void* object) {
    // Returns early on null, so records whose binding object is null are never removed by this
    // call.
    if (object == nullptr) return;
    for (orvane::xc::Node* node : orvane::xc::AllNodes()) {
        // Walks every node and filters to event targets, which costs a scan of all nodes on each
        // call.
        if (auto* target = dynamic_cast<orvane::xc::EventTarget*>(node)) {
            target->RemoveHandlersOf(object);
        }
    }
}
