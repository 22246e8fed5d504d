// Script functions of a window: which names are bound, the script that gives
// them to pages, and the object their calls arrive at.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <string>

#include "framework/xcgui/web/web_internal.h"

namespace orvane::xc::web {
namespace {

// Bound names live in the window's named values, so they die with it.
const std::string kPropPrefix = "\x1fweb.fn:";

QString ChannelLibrary() {
    static const QString text = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            Log("web view: the web channel script is missing, bound functions cannot deliver");
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

// Defines the functions; the state is kept on the window so that running
// the script again in the same page reuses the queue and the connection.
// Calls made before the channel is up wait in the queue and go out in
// order ahead of any later call.
constexpr char kBootstrap[] = R"JS(
(function (names) {
  var key = '__orvane_web';
  var state = window[key];
  if (!state) {
    state = { queue: [], bridge: null };
    Object.defineProperty(window, key, { value: state });
    var delay = 5;
    var connect = function () {
      if (typeof qt === 'undefined' || !qt.webChannelTransport) {
        delay = Math.min(delay * 2, 200);
        setTimeout(connect, delay);
        return;
      }
      new QWebChannel(qt.webChannelTransport, function (channel) {
        var bridge = channel.objects[BRIDGE];
        var waiting = state.queue;
        state.queue = [];
        for (var i = 0; i < waiting.length; ++i) {
          bridge.deliver(waiting[i][0], waiting[i][1], waiting[i][2]);
        }
        state.bridge = bridge;
      });
    };
    connect();
  }
  names.forEach(function (name) {
    var current = window[name];
    if (typeof current === 'function' && current[key]) return;
    var fn = function (k, v) {
      var call = [name, String(k), String(v)];
      if (state.bridge) {
        state.bridge.deliver(call[0], call[1], call[2]);
      } else {
        state.queue.push(call);
      }
    };
    fn[key] = true;
    window[name] = fn;
  });
})(NAMES);
)JS";

}  // namespace

std::vector<std::pair<QString, int>> BoundFunctions(const WindowWidget* window) {
    std::vector<std::pair<QString, int>> out;
    if (window == nullptr) return out;
    for (auto it = window->props.lower_bound(kPropPrefix);
         it != window->props.end() && it->first.starts_with(kPropPrefix); ++it) {
        out.emplace_back(Q(std::string_view(it->first).substr(kPropPrefix.size())),
                         static_cast<int>(it->second));
    }
    return out;
}

int BoundMessage(const WindowWidget* window, const QString& name) {
    if (window == nullptr) return 0;
    auto found = window->props.find(kPropPrefix + U8(name));
    return found != window->props.end() ? static_cast<int>(found->second) : 0;
}

void SetBoundFunction(WindowWidget* window, const QString& name, int msg) {
    window->props[kPropPrefix + U8(name)] = msg;
}

QString BridgeScript(const QStringList& names) {
    const QString list = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
    QString bootstrap = QString::fromUtf8(kBootstrap);
    bootstrap.replace(QStringLiteral("BRIDGE"),
                      QStringLiteral("'%1'").arg(QLatin1String(kBridgeObjectName)));
    bootstrap.replace(QStringLiteral("NAMES"), list);
    // The channel library stays private to this script: the page sees only
    // the bound functions.
    return QStringLiteral("(function () {\nvar QWebChannel = (function (module) {\n") +
           ChannelLibrary() + QStringLiteral("\nreturn QWebChannel;\n})(undefined);\n") +
           bootstrap + QStringLiteral("})();\n");
}

WebBridge::WebBridge(WebView* view) : QObject(view), view_(view) {}

void WebBridge::deliver(const QString& name, const QString& key, const QString& value) {
    if (view_ == nullptr) return;
    WindowWidget* window = view_->OwnerWindow();
    const int msg = BoundMessage(window, name);
    if (msg == 0 || window->closed()) return;
    const std::string key_text = U8(key);
    const std::string value_text = U8(value);
    XWnd_SendMessage(HandleOf<HWINDOW>(window), msg, reinterpret_cast<WPARAM>(&key_text),
                     reinterpret_cast<LPARAM>(&value_text));
}

}  // namespace orvane::xc::web
