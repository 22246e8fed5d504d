// Binding member functions of the window classes to toolkit events.
//
//   RegisterEvent(button, XE_BNCLICK, 1, this, &CUi_Popup::Ziruzod_OnBtnClick,
//                 "&CUi_Popup::Ziruzod_OnBtnClick");
// or, with the name spelled from the member itself:
//   XC_BIND(button, XE_BNCLICK, 1, &CUi_Popup::Ziruzod_OnBtnClick);
//
// A handler returns int and takes 1 to 5 parameters, the last one the
// handled flag (bool*). Which event arguments it receives depends on its
// parameter count and the mode (see bind_event_cpp_::Call).
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/xcgui/xcgui.h"

namespace orvane {

namespace bind_detail {

template <class T>
T FromArg(XcArg value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(value);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        return static_cast<T>(value);
    } else {
        static_assert(std::is_pointer_v<T>, "handler parameters are integers, handles or pointers");
    }
}

// The box shown when a handler's parameter count does not fit its mode.
void ReportDispatchError(std::size_t parameter_count);

}  // namespace bind_detail

template <class C, class... Args>
class bind_event_cpp_ final : public bind_event_cpp {
public:
    using Member = int (C::*)(Args...);
    static constexpr std::size_t kCount = sizeof...(Args);
    static_assert(kCount >= 1 && kCount <= 5, "a handler takes 1 to 5 parameters");
    static_assert(std::is_same_v<std::tuple_element_t<kCount - 1, std::tuple<Args...>>, bool*>,
                  "the last parameter of a handler is the handled flag (bool*)");

    bind_event_cpp_(C* object, Member member) : object_(object), member_(member) {}

    bool Equal(const bind_event_cpp* other) const override {
        const auto* same = dynamic_cast<const bind_event_cpp_*>(other);
        return same != nullptr && same->object_ == object_ && same->member_ == member_;
    }
    void* GetObject() const override { return object_; }
    const void* GetMember() const override { return &member_; }

    int DispatchWindowEvent(int mode, XcArg a1, XcArg a2, XcArg a3, XcArg a4, XcArg a5,
                            XcArg a6) override {
        return Call(mode, a1, a2, a3, a4, a5, a6);
    }
    int DispatchElementEvent(int mode, XcArg e1, XcArg e2, XcArg e3, XcArg e4, XcArg e5) override {
        // The element stands in both first places.
        return Call(mode, e1, e1, e2, e3, e4, e5);
    }

private:
    // Parameter count x mode: which arguments the handler gets. Any other
    // combination shows "HandleEvent_cpp_Call a<count>" and calls nothing.
    int Call(int mode, [[maybe_unused]] XcArg a1, [[maybe_unused]] XcArg a2,
             [[maybe_unused]] XcArg a3, [[maybe_unused]] XcArg a4, [[maybe_unused]] XcArg a5,
             XcArg a6) {
        if constexpr (kCount == 1) {
            if (mode == 0) return Invoke(a6);
        } else if constexpr (kCount == 2) {
            if (mode == 0) return Invoke(a4, a6);
            if (mode == 1) return Invoke(a2, a6);
        } else if constexpr (kCount == 3) {
            if (mode == 0) return Invoke(a4, a5, a6);
            if (mode == 1) return Invoke(a2, a4, a6);
        } else if constexpr (kCount == 4) {
            if (mode == 0) return Invoke(a3, a4, a5, a6);
            if (mode == 1) return Invoke(a2, a4, a5, a6);
        } else {
            if (mode == 1) return Invoke(a2, a3, a4, a5, a6);
        }
        bind_detail::ReportDispatchError(kCount);
        return 0;
    }

    template <class... Values>
    int Invoke(Values... values) {
        static_assert(sizeof...(Values) == kCount);
        return InvokeAt(std::index_sequence_for<Args...>{}, values...);
    }

    template <std::size_t... I, class... Values>
    int InvokeAt(std::index_sequence<I...>, Values... values) {
        const XcArg list[] = {values...};
        return (object_->*member_)(
            bind_detail::FromArg<std::tuple_element_t<I, std::tuple<Args...>>>(list[I])...);
    }

    C* object_;
    Member member_;
};

// Hands a built record to the toolkit (or removes the equal one for mode
// -1). 1 on success, 0 on failure; the record is freed unless the toolkit
// kept it.
int RegisterRecord(HXCGUI handle, int event, int mode, xc_event* record);

// Makes the member of object handle the event of the window or element.
// mode 0: the handler does not take the element; 1: it takes it first;
// -1: removes the registration of the same object and member.
template <class Object, class C, class... Args>
int RegisterEvent(HXCGUI handle, int event, int mode, Object* object, int (C::*member)(Args...),
                  const char* name) {
    static_assert(std::is_base_of_v<C, Object>, "the member must belong to the object's class");
    auto* binding = new bind_event_cpp_<C, Args...>(static_cast<C*>(object), member);
    return RegisterRecord(handle, event, mode, new xc_event(mode, binding, name));
}

}  // namespace orvane

// RegisterEvent on this, named after the member as written ("&Class::Member").
#define XC_BIND(handle, event, mode, member) \
    ::orvane::RegisterEvent((handle), (event), (mode), this, member, #member)
