/*
 * Keeps the host handed over at load in an atomic pointer, so any thread can post. Each report is
 * a heap record whose address travels as the message's first parameter.
 */
#include "function/progress_report.h"

#include <atomic>
#include <memory>

namespace orvane::function {

namespace {

std::atomic<const OrvaneFunctionHost*> g_host{nullptr};

void FreeRecord(std::uintptr_t wparam, std::intptr_t) {
    delete reinterpret_cast<ProgressRecord*>(wparam);
}

}  // namespace

void AttachHost(const OrvaneFunctionHost* host) { g_host.store(host); }

bool PostProgress(void* window, int value, std::string text, int stage, int outcome) {
    const OrvaneFunctionHost* host = g_host.load();
    if (host == nullptr || host->post_message == nullptr || window == nullptr) return false;
    auto record = std::make_unique<ProgressRecord>();
    record->value = value;
    record->text = std::move(text);
    record->stage = stage;
    // A zero return means the message was not posted, and the unique_ptr then frees the record.
    // Otherwise the host holds the record and frees it through FreeRecord.
    if (host->post_message(window, kMsgProgress, reinterpret_cast<std::uintptr_t>(record.get()),
                           static_cast<std::intptr_t>(outcome), &FreeRecord) == 0) {
        return false;
    }
    record.release();  // the window's now
    return true;
}

}  // namespace orvane::function
