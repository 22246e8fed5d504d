// Handler records: what a window or element calls when one of its events
// happens. The toolkit keeps one record per registration and hands every
// event to the record's binding together with the record's mode; the binding
// decides which of the event's arguments its handler takes.
#pragma once

#include <cstdint>
#include <memory>

// One argument of an event as the toolkit passes it. Window messages carry six
// (A1..A6), element events five; the last one is always the address of the
// handled flag (a bool).
using XcArg = std::intptr_t;

// A handler bound to an object: the object, the member that handles the
// event, and the two ways of calling it.
class bind_event_cpp {
public:
    // True when the other binding has the same object and the same member.
    virtual bool Equal(const bind_event_cpp* other) const = 0;
    virtual void* GetObject() const = 0;
    // The stored member, for Equal of a binding of the same type.
    virtual const void* GetMember() const = 0;
    // A window message: A1 = A2 = the window, A3 = the message number,
    // A4 = wParam, A5 = lParam, A6 = address of the handled flag.
    virtual int DispatchWindowEvent(int mode, XcArg a1, XcArg a2, XcArg a3, XcArg a4, XcArg a5,
                                    XcArg a6) = 0;
    // An element event: e1 = the element, e2..e4 as the event defines them
    // (see xcgui.h), e5 = address of the handled flag.
    virtual int DispatchElementEvent(int mode, XcArg e1, XcArg e2, XcArg e3, XcArg e4,
                                     XcArg e5) = 0;
    virtual ~bind_event_cpp() = default;
};

// The record handed to the toolkit. Once a registration succeeds the toolkit
// owns it and deletes it when the registration is removed or its window or
// element goes away.
class xc_event {
public:
    // Room for a name of 259 bytes and its terminator; longer names are cut.
    static constexpr std::size_t kNameCapacity = 260;

    // mode 0: the handler does not take the element; 1: it takes it as its
    // first argument; -1: a record built only to find a registration to remove.
    xc_event(int mode, bind_event_cpp* binding, const char* name);
    virtual ~xc_event();
    xc_event(const xc_event&) = delete;
    xc_event& operator=(const xc_event&) = delete;

    int mode;
    std::unique_ptr<bind_event_cpp> binding;
    // Not used by this toolkit; kept null and freed with the record.
    std::unique_ptr<bind_event_cpp> second;
    char name[kNameCapacity];
};
