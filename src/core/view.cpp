/*
 * Keeps the process-wide view pointer in an atomic and lets callers ask the view a question in
 * UTF-8, which is converted to UTF-16 for ShowMessage.
 */
#include <atomic>

#include "core/view_interface.h"
#include "platform/text.h"

namespace orvane {

namespace {
std::atomic<ViewInterface*> g_view{nullptr};
}

void SetView(ViewInterface* view) { g_view.store(view, std::memory_order_release); }

ViewInterface* View() { return g_view.load(std::memory_order_acquire); }

int AskView(const std::string& utf8_text, int buttons, int icon) {
    ViewInterface* view = View();
    return view ? view->ShowMessage(platform::Utf8ToUtf16(utf8_text), buttons, icon) : -1;
}

}  // namespace orvane
