#include "account/login_proc.h"

#include "core/view_interface.h"

namespace orvane {

LoginProc::LoginProc() : EventReceiver(kLoginProcOwner) {}

void LoginProc::RegisterHandlers() { Bind(EventId::kBannersReady, &LoginProc::OnBannersReady); }

void LoginProc::OnBannersReady(Event_Zq*) {
    if (ViewInterface* view = View()) view->ShowBanners();
}

}  // namespace orvane
