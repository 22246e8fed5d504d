/*
 * Runs asynchronous requests on detached threads. StartRequest hands an event to
 * StartServiceThread, whose thread calls RunRequest, and RunRequest repeats Attempt until one
 * attempt succeeds and then posts the event back. A shared atomic counter tracks how many of these
 * threads are running.
 */
#include "service/service_request.h"

#include <system_error>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "core/guarded.h"
#include "service/http_transfer.h"
#include "service/service_call.h"

namespace orvane {

namespace {

bool Attempt(HTTPEvent_Zq& event) {
    switch (event.request_kind) {
        case HTTPEvent_Zq::kServiceRequest:
        case HTTPEvent_Zq::kServiceRequestAlt:
            return CallService(ServiceBaseAddress(), event.path, event.parameters, event);
        case HTTPEvent_Zq::kRawGet: {
            // The buffer is allocated once and reused by later attempts on the same event.
            if (event.buffer == nullptr) event.AllocateBuffer();
            HttpTransfer transfer(event.address);
            const std::size_t stored = transfer.GetIntoBuffer(event.buffer, event.buffer_size);
            event.argument = static_cast<int32_t>(stored);
            return stored != 0;
        }
        default:
            return false;
    }
}

}  // namespace

void RunRequest(std::unique_ptr<HTTPEvent_Zq> event) {
    if (!event) return;
    // The argument holds the attempt count until an answer overwrites it.
    const int attempts = event->argument > 0 ? event->argument : 1;
    for (int i = 0; i < attempts; ++i) {
        if (Attempt(*event)) {
            event->succeeded = true;
            PostEvent(std::move(event));
            return;
        }
    }
    // Every attempt failed: the transport has logged why; nobody hears more.
}

namespace {
std::atomic<int> g_in_flight{0};
}  // namespace

bool StartServiceThread(std::function<void()> body) {
    // Counted before the thread exists, so ServiceThreadsRunning never misses a thread that is
    // already running its body.
    ++g_in_flight;
    try {
        std::thread([body = std::move(body)] {
            RunGuarded("service request", body);
            --g_in_flight;
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when no thread can be started, so the count is
        // taken back and body never runs.
        --g_in_flight;
        return false;
    }
}

int ServiceThreadsRunning() { return g_in_flight.load(); }

std::unique_ptr<HTTPEvent_Zq> MakeServiceRequest(int event, std::string purpose, std::string path,
                                                 std::map<std::string, std::string> parameters) {
    auto request = std::make_unique<HTTPEvent_Zq>(event, 3);
    request->request_kind = HTTPEvent_Zq::kServiceRequest;
    request->purpose = std::move(purpose);
    request->path = std::move(path);
    request->parameters = std::move(parameters);
    return request;
}

bool StartRequest(std::unique_ptr<HTTPEvent_Zq> event) {
    auto shared = std::make_shared<std::unique_ptr<HTTPEvent_Zq>>(std::move(event));
    // std::function needs a copyable callable and a unique_ptr is not copyable, so the event
    // travels in a shared_ptr. If the thread never starts, destroying the lambda deletes the
    // event.
    return StartServiceThread([shared] { RunRequest(std::move(*shared)); });
}

}  // namespace orvane
