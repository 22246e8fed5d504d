/*
 * Posting kBannersReady to a registered LoginProc reaches ShowBanners exactly once, and only when
 * the recording view pumps. The registry is cleared on both sides because bindings are
 * process-wide.
 */
#include "account/login_proc.h"

#include <gtest/gtest.h>

#include "support/recording_view.h"

namespace orvane {
namespace {

TEST(LoginProcTest, BannersReadyEventLaysOutTheBanners) {
    EventRegistry::Instance().Clear();
    test::RecordingView view;
    LoginProc login;
    EXPECT_EQ(login.owner(), 1);
    login.RegisterHandlers();
    PostEvent(EventId::kBannersReady, 0);
    EXPECT_TRUE(view.CallsOf("ShowBanners").empty()) << "nothing runs before the window pumps";
    view.Pump();
    EXPECT_EQ(view.CallsOf("ShowBanners").size(), 1u);
    EventRegistry::Instance().Clear();
}

}  // namespace
}  // namespace orvane
