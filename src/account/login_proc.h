// The account controller: sign-in, session and push channel. Owner number 1
// in the event registry; it binds its handlers before MainProc does.
#pragma once

#include "core/event.h"

namespace orvane {

class LoginProc : public EventReceiver {
public:
    LoginProc();

    // Start-up: binds this controller's event handlers.
    void RegisterHandlers();

    // User-interface thread. Banner pictures are on disk: lay them out.
    void OnBannersReady(Event_Zq* event);
};

}  // namespace orvane
