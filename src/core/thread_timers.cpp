/*
 * Keeps the process-wide timer provider in an atomic pointer; the release store pairs with the
 * acquire load.
 */
#include "core/thread_timers.h"

#include <atomic>

namespace orvane {

namespace {
std::atomic<ThreadTimers*> g_timers{nullptr};
}

void SetThreadTimers(ThreadTimers* timers) { g_timers.store(timers, std::memory_order_release); }

ThreadTimers* Timers() { return g_timers.load(std::memory_order_acquire); }

}  // namespace orvane
