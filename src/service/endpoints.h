// The service paths the client calls, below the service base address.
#pragma once

namespace orvane::ServicePath {

// Every path starts with "/" and is joined straight after the base address: the HttpTransfer
// constructor that takes a base and a path adds no separator. Blanks are sent as "%20", which
// includes kGameList's trailing one.
inline constexpr const char* kCheckUpdate = "/api/client/check_update_v1";
// ParseClientConfiguration reads the data of this path's answer.
inline constexpr const char* kSystemInit = "/api/system/init";
// LoadPageAddress calls it with an "action" of "reg", "buy" or "forget_pass" and reads the "url"
// member of the answer.
inline constexpr const char* kJumpUrl = "/api/client/jump_url";
inline constexpr const char* kAnnouncement = "/api/msg/get_announcement";
inline constexpr const char* kStatisticsOpen = "/api/statistics/open";
// The service knows this path with its trailing blank.
inline constexpr const char* kGameList = "/api/game/get_game_list_v2 ";
inline constexpr const char* kLogin = "/api/account/login";
inline constexpr const char* kClearSession = "/api/account/clear_session";
inline constexpr const char* kRejectTerminal = "/api/account/reject_terminal";
inline constexpr const char* kGetInfo = "/api/account/get_info";
inline constexpr const char* kLively = "/api/statistics/lively";
inline constexpr const char* kVerify = "/api/account/verify";
inline constexpr const char* kGetCode = "/api/account/get_code";
inline constexpr const char* kRegister = "/api/account/reg";
inline constexpr const char* kResetPassword = "/api/account/reset_pass";
inline constexpr const char* kCouponExchange = "/api/active/brisel_exchange";
inline constexpr const char* kServerLine = "/api/server/get_server_line";
inline constexpr const char* kSmartLine = "/api/server/get_smart_line";
inline constexpr const char* kAccountEnable = "/api/account/chk_account_enable";
// This is the only path here below "/core" instead of "/api".
inline constexpr const char* kRouteTable = "/core/gdfc/insert_all_index";
inline constexpr const char* kUpLog = "/api/server/up_log";
inline constexpr const char* kUpErrorLine = "/api/server/up_error_line";
inline constexpr const char* kDriveUp = "/api/server/drive_up";

}  // namespace orvane::ServicePath
