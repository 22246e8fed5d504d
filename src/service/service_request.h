// Asynchronous service requests: a request thread per event, whose answer
// reaches the user-interface thread as the event itself.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <memory>

#include "core/event.h"

namespace orvane {

// The request thread's body, on the calling thread: tries as many times as
// the event's argument says (at least once). Kinds 2 and 3 go through the
// envelope at the current service base address; kind 4 GETs the event's
// address into its buffer (argument = bytes, success when not zero). The
// first success posts the event; after the last failure it is deleted and
// no handler runs.
void RunRequest(std::unique_ptr<HTTPEvent_Zq> event);

// An asynchronous service request through the envelope (kind 2) with
// three attempts, answered as the event number.
std::unique_ptr<HTTPEvent_Zq> MakeServiceRequest(int event, std::string purpose, std::string path,
                                                 std::map<std::string, std::string> parameters = {});

// Starts a detached request thread running RunRequest. False (and the event
// deleted) when no thread could be started.
bool StartRequest(std::unique_ptr<HTTPEvent_Zq> event);

// Runs body on a detached thread that talks to the service. False when no
// thread could be started (body is then not run).
bool StartServiceThread(std::function<void()> body);
// How many of those threads are still running (tests wait for none before
// they take the service away).
int ServiceThreadsRunning();

}  // namespace orvane
