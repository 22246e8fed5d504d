/*
 * Wraps the toolkit's PostMessage as the function library's window poster, turning an optional
 * release callback into the drop action that frees a message's payload when the message is not
 * delivered.
 */
#include "framework/function_host.h"

#include <functional>

#include "core/function_library.h"
#include "framework/xcgui/xcgui.h"

namespace orvane {

namespace {

bool PostToWindow(void* window, int msg, std::uintptr_t wparam, std::intptr_t lparam,
                  void (*release)(std::uintptr_t, std::intptr_t)) {
    std::function<void()> on_drop;
    if (release != nullptr) on_drop = [release, wparam, lparam] { release(wparam, lparam); };
    return XWnd_PostMessage(static_cast<HWND>(window), msg, wparam, lparam, std::move(on_drop));
}

}  // namespace

void LendToolkitToFunctionLibrary() { FunctionLibrary::SetWindowPoster(&PostToWindow); }

}  // namespace orvane
