// The web pages the client shows or opens: the bind area, the agreement,
// the registration and password pages, the plan purchase and payment pages
// (which report back through the embedded view's "web_callback"), banner
// targets and the update notes.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "devservice/service_state.h"

namespace orvane::devservice {

std::string HtmlEscape(std::string_view text);
// Ids that pages put into addresses and scripts: letters and digits only.
bool IsPlainId(std::string_view text);

std::string BindPage();
std::string AgreementPage();
std::string RegisterPage();
std::string ForgetPasswordPage();
// The purchase page; without an account it asks the client to sign in.
std::string PackagePage(const Json::Value& plans, const std::optional<Account>& account,
                        const std::string& session_id);
std::string PaymentPage(const Order& order, const std::string& plan_name);
std::string MessagePage(const std::string& title, const std::string& text);

}  // namespace orvane::devservice
