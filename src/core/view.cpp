#include <atomic>

#include "core/view_interface.h"

namespace orvane {

namespace {
std::atomic<ViewInterface*> g_view{nullptr};
}

void SetView(ViewInterface* view) { g_view.store(view, std::memory_order_release); }

ViewInterface* View() { return g_view.load(std::memory_order_acquire); }

}  // namespace orvane
