/*
 * Builds whole HTML pages as strings. Page wraps a body with a shared head, a style sheet and the
 * report() script, and each public builder supplies that body. Account, plan and order text passes
 * through HtmlEscape, while ids placed in scripts must pass IsPlainId. The purchase and payment
 * pages talk to the service's /page/ endpoints with fetch. The purchase page also passes its
 * results to the client through report().
 */
#include "devservice/pages.h"

namespace orvane::devservice {
namespace {

// Pages call the client's "web_callback" when the embedded view offers it;
// in an ordinary browser they show what they would have reported.
constexpr const char* kCallbackScript = R"(<script>
function report(key, value) {
  if (typeof web_callback === 'function') { web_callback(key, value); }
  var s = document.getElementById('status');
  if (s) { s.textContent = key + ': ' + value; }
}
</script>)";

// Only the title is escaped here; the body is inserted as it is, so each caller must escape its
// own text.
std::string Page(const std::string& title, const std::string& body) {
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
    page += HtmlEscape(title);
    page +=
        "</title><style>body{font-family:sans-serif;margin:16px;color:#223}"
        "button{margin:4px;padding:6px 14px}.plan{margin:8px 0}</style>";
    page += kCallbackScript;
    page += "</head><body>\n";
    page += body;
    // The status paragraph comes after the body and is the element report() writes into when
    // web_callback is absent.
    page += "\n<p id=\"status\"></p></body></html>\n";
    return page;
}

}  // namespace

// Replaces the five characters that are special in HTML text and in quoted attributes, so "a<b"
// becomes "a&lt;b". Every other byte, including UTF-8, is copied unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool IsPlainId(std::string_view text) {
    // Rejects empty text and text longer than 64 bytes. Only ASCII letters and digits pass, so
    // "A1b2" is accepted, while "a-1" and any non-ASCII byte are refused.
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

std::string BindPage() {
    return Page("绑定手机",
                "<h3>绑定手机，账号更安全</h3><p>绑定后可用手机号找回密码。</p>"
                "<button onclick=\"report('back','')\">知道了</button>");
}

std::string AgreementPage() {
    return Page("用户注册协议",
                "<h3>用户注册协议</h3><p>本服务仅用于本地测试。注册即表示您同意遵守本协议。</p>");
}

std::string RegisterPage() {
    return Page("注册", "<h3>注册账号</h3><p>请在客户端的注册窗口中使用手机号完成注册。</p>");
}

std::string ForgetPasswordPage() {
    return Page("找回密码",
                "<h3>找回密码</h3><p>请在客户端的找回密码窗口中通过短信验证码重置密码。</p>");
}

std::string PackagePage(const Json::Value& plans, const std::optional<Account>& account,
                        const std::string& session_id) {
    std::string body = "<h3>选择套餐</h3>";
    if (account) {
        body += "<p>当前账号：" + HtmlEscape(account->username) + "</p>";
    } else {
        body += "<p>您还没有登录。</p>";
    }
    if (plans.isArray()) {
        for (const Json::Value& plan : plans) {
            const std::string id = plan["id"].isString() ? plan["id"].asString() : "";
            // A plan without a plain string id is left out entirely, because the id goes unescaped
            // into a quoted script argument.
            if (!IsPlainId(id)) continue;
            body += "<div class=\"plan\">" + HtmlEscape(plan["name"].asString()) + " " +
                    HtmlEscape(plan["price"].asString()) + " 元 <button onclick=\"buy('" + id +
                    "')\">购买</button></div>";
        }
    }
    // The session id is checked to be plain before it reaches the script.
    const std::string session = IsPlainId(session_id) && account ? session_id : "";
    // The session is empty when there is no account or the id is not plain, and buy() then reports
    // 'login' without placing an order. Otherwise the script posts the session and plan and
    // reports the order id. It then polls the order status every 2000 ms until the order reads
    // paid, and reports 'pay' success. An answer without an order reports 'back'.
    body += R"(<script>
var session = ')" +
            session + R"(';
function buy(plan) {
  if (!session) { report('login', ''); return; }
  fetch('/page/order', {method: 'POST',
        headers: {'Content-Type': 'application/x-www-form-urlencoded'},
        body: 'session_id=' + session + '&plan=' + plan})
    .then(function (r) { return r.json(); })
    .then(function (answer) {
      if (!answer.order) { report('back', ''); return; }
      report('order_id', answer.order);
      var timer = setInterval(function () {
        fetch('/page/order_status?order=' + answer.order)
          .then(function (r) { return r.json(); })
          .then(function (state) {
            if (state.paid) { clearInterval(timer); report('pay', 'success'); }
          });
      }, 2000);
    });
}
</script>)";
    return Page("购买套餐", body);
}

std::string PaymentPage(const Order& order, const std::string& plan_name) {
    std::string body = "<h3>订单支付</h3><p>订单号：" + HtmlEscape(order.id) + "</p><p>套餐：" +
                       HtmlEscape(plan_name) + "</p>";
    // A paid order gets only the notice, with no pay button and no script.
    if (order.paid) {
        body += "<p>该订单已支付。</p>";
        return Page("订单支付", body);
    }
    body += "<button onclick=\"pay()\">确认支付</button>";
    // This script posts the order id to /page/pay and shows success or failure in the status
    // paragraph; it does not call report().
    body += R"(<script>
function pay() {
  fetch('/page/pay', {method: 'POST',
        headers: {'Content-Type': 'application/x-www-form-urlencoded'},
        body: 'order=)" +
            order.id + R"('})
    .then(function (r) { return r.json(); })
    .then(function (answer) {
      document.getElementById('status').textContent = answer.paid ? '支付成功' : '支付失败';
    });
}
</script>)";
    return Page("订单支付", body);
}

std::string MessagePage(const std::string& title, const std::string& text) {
    // Title and text are both escaped here, unlike a body handed to Page, so callers may pass any
    // text.
    return Page(title, "<h3>" + HtmlEscape(title) + "</h3><p>" + HtmlEscape(text) + "</p>");
}

}  // namespace orvane::devservice
