// A web view: a Chromium page in a child widget of a toolkit window, shown
// over part of the window's body.
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <string>

#include "framework/xcgui/web/web_internal.h"
#include "framework/xcgui/web/web_testing.h"
#include "framework/xcgui/xcgui_web.h"

namespace orvane::xc::web {
namespace {

// This name marks the bridge script in the page's script collection, so ApplyBindings can find and
// replace the earlier copy.
const QString kScriptName = QStringLiteral("orvane_web_bridge");

// Used only in log lines. An address with no scheme shows as "(none)".
std::string SchemeOf(const QUrl& url) {
    const std::string scheme = U8(url.scheme());
    return scheme.empty() ? "(none)" : scheme;
}

}  // namespace

bool IsWebAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Text is trimmed and parsed strictly. Anything that is not a web address comes back as an empty
// QUrl, which callers treat as a refusal.
QUrl WebAddressOf(std::string_view text) {
    QUrl url(Q(text).trimmed(), QUrl::StrictMode);
    return IsWebAddress(url) ? url : QUrl();
}

// ---------------------------------------------------------------------------

WebPage::WebPage(WebView* view)
    : QWebEnginePage(QWebEngineProfile::defaultProfile(), view), view_(view) {
    // Other schemes would otherwise go to the desktop's handlers (mail,
    // custom protocols) at a click in the page.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // The engine settles about: addresses inside the page without asking
    // acceptNavigationRequest; such a page is taken back once it is there.
    QObject::connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        // The last web address reached is remembered so that loadFinished can return to it.
        if (IsWebAddress(url)) {
            last_web_url_ = url;
        } else if (!url.isEmpty() && view_ != nullptr) {
            view_->Refused(url);
        }
    });
    QObject::connect(this, &QWebEnginePage::loadFinished, this, [this](bool) {
        // This only acts after a load ends on a non-web address and only if a web address was
        // reached before; a page that never reached one stays where it is.
        if (url().isEmpty() || IsWebAddress(url()) || !last_web_url_.isValid()) return;
        load(last_web_url_);
    });
}

// The main frame may go only to http or https. Any other refused address is counted and logged
// through Refused.
bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
    if (IsWebAddress(url)) return true;
    // Frames inside a web page may hold inline documents; the page itself
    // never leaves the web.
    if (!main_frame) {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
            scheme == QLatin1String("blob")) {
            return true;
        }
    }
    if (view_ != nullptr) view_->Refused(url);
    return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    // Only script errors are worth a log line; pages chatter otherwise.
    if (level != ErrorMessageLevel) return;
    // Only the path of the source is logged, so scheme and host drop out. Example: "web view:
    // script error: x is not defined (/app.js:12)".
    Log("web view: script error: " + U8(message) + " (" + U8(QUrl(source).path()) + ":" +
        std::to_string(line) + ")");
}

// ---------------------------------------------------------------------------

WebView::WebView(WindowWidget* window)
    : QWebEngineView(window), Node(kWebViewType), page_(new WebPage(this)), channel_(nullptr) {
    // The product's pages have no use for "view source" or "save page".
    setContextMenuPolicy(Qt::NoContextMenu);
    // The channel is a child of the page. The bridge is registered under kBridgeObjectName, the
    // name the injected script looks up.
    channel_ = new QWebChannel(page_);
    channel_->registerObject(QString::fromLatin1(kBridgeObjectName), new WebBridge(this));
    page_->setWebChannel(channel_);
    setPage(page_);
    // Counts every finished load, failed or not, since the success flag is ignored.
    QObject::connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { ++loads; });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, this,
                     [this](QWebEngineNewWindowRequest& request) { NewViewRequested(request); });
    // A normal exit is silent; a crash or kill is logged with its numeric status and exit code.
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                     [](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         if (status == QWebEnginePage::NormalTerminationStatus) return;
                         Log("web view: the page's process ended abnormally (status " +
                             std::to_string(static_cast<int>(status)) + ", code " +
                             std::to_string(code) + ")");
                     });
    // Functions bound on the window before this view existed are injected at once.
    ApplyBindings();
    raise();
    show();
}

// Every page-to-view connection is cut first, so no signal handler reaches a half-destroyed view
// while the page is detached.
WebView::~WebView() {
    // The page (a child) outlives this part of the view: it must not call
    // back into it while the widget goes.
    QObject::disconnect(page_, nullptr, this, nullptr);
    page_->Detach();
}

// This is null when the view's top-level window is not a WindowWidget. Callers check for that.
WindowWidget* WebView::OwnerWindow() const { return dynamic_cast<WindowWidget*>(window()); }

// last_url keeps the text exactly as the caller gave it, not the parsed address. The call returns
// true without waiting for the load.
bool WebView::Load(const QUrl& url, std::string text) {
    last_url = std::move(text);
    page_->load(url);
    return true;
}

// The old script is removed before checking the names, so repeated calls leave at most one copy,
// and a window with no bound names leaves the page with none.
void WebView::ApplyBindings() {
    QStringList names;
    for (const auto& [name, msg] : BoundFunctions(OwnerWindow())) names.push_back(name);
    QWebEngineScriptCollection& scripts = page_->scripts();
    for (const QWebEngineScript& old : scripts.find(kScriptName)) scripts.remove(old);
    if (names.isEmpty()) return;
    const QString source = BridgeScript(names);
    QWebEngineScript script;
    script.setName(kScriptName);
    // Injecting at document creation in the main world defines the functions before the page's own
    // scripts run. Sub-frames do not get them.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    scripts.insert(script);
    // The page shown now gets the functions it lacks without a reload.
    if (!page_->url().isEmpty()) page_->runJavaScript(source);
}

// The refused counter is what RefusedCountForTesting reports.
void WebView::Refused(const QUrl& url) {
    ++refused;
    Log("web view: refused to open an address of scheme " + SchemeOf(url));
}

void WebView::NewViewRequested(QWebEngineNewWindowRequest& request) {
    // Nothing opens here: the handler decides (the main window hands web
    // addresses to the desktop's browser). Other schemes never leave the
    // engine, since the handler would pass them on to the system.
    const QUrl url = request.requestedUrl();
    if (!IsWebAddress(url)) {
        Refused(url);
        return;
    }
    // The handler is copied before the call, so it stays alive even if it replaces on_create_view
    // while running.
    auto handler = on_create_view;
    if (handler) handler(U8(url.toString(QUrl::FullyEncoded)));
}

WebView* ViewOf(const void* handle) { return Find<WebView>(handle); }

}  // namespace orvane::xc::web

// ---------------------------------------------------------------------------

using namespace orvane::xc;
using web::ViewOf;
using web::WebView;

namespace {

// Accepts identifier-like names: ASCII letters, '_' and '$', with digits allowed after the first
// character. For example, "on_ready2" passes, while "2go", "a-b" and any non-ASCII byte are
// rejected.
bool ValidFunctionName(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// Offsets count from the body's top-left and negative sizes clamp to 0. For example, a body at
// (0,30) with x=10, y=5, width=-4 gives a zero-width rect at (10,35).
QRect BodyRect(WindowWidget* window, int x, int y, int width, int height) {
    const QPoint origin = window->Body().topLeft();
    return QRect(origin + QPoint(x, y), QSize(std::max(width, 0), std::max(height, 0)));
}

}  // namespace

// The engine must have been started with XWeb_Init, and the call must come from the UI thread. The
// constructor raises and shows the new view.
HXCGUI XWeb_Create(HWINDOW window, int x, int y, int width, int height) {
    if (!web::EngineReady() || !XC_IsUiThread()) return nullptr;
    WindowWidget* owner = WindowOf(window);
    if (owner == nullptr || owner->closed()) return nullptr;
    auto* view = new WebView(owner);
    view->setGeometry(BodyRect(owner, x, y, width, height));
    return HandleOf<HXCGUI>(view);
}

bool XWeb_LoadUrl(HXCGUI web, std::string_view url) {
    WebView* view = ViewOf(web);
    if (view == nullptr) return false;
    const QUrl address = web::WebAddressOf(url);
    // The raw text is counted as refused, and last_url keeps its previous value.
    if (address.isEmpty()) {
        view->Refused(QUrl(Q(url)));
        return false;
    }
    return view->Load(address, std::string(url));
}

std::string XWeb_GetUrl(HXCGUI web) {
    WebView* view = ViewOf(web);
    return view != nullptr ? view->last_url : std::string();
}

void XWeb_SetRect(HXCGUI web, const RECT* rect) {
    WebView* view = ViewOf(web);
    WindowWidget* owner = view != nullptr ? view->OwnerWindow() : nullptr;
    if (owner == nullptr || rect == nullptr) return;
    // The RECT's edges become a width and a height (right-left, bottom-top) relative to the body.
    view->setGeometry(
        BodyRect(owner, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
}

void XWeb_Show(HXCGUI web, bool show) {
    if (WebView* view = ViewOf(web)) view->setVisible(show);
}

bool XWeb_IsShow(HXCGUI web) {
    WebView* view = ViewOf(web);
    return view != nullptr && !view->isHidden();
}

void XWeb_Reload(HXCGUI web) {
    if (WebView* view = ViewOf(web)) view->reload();
}

void XWeb_RunJs(HXCGUI web, std::string_view script,
                std::function<void(const std::string&)> result) {
    WebView* view = ViewOf(web);
    if (view == nullptr) return;
    if (!result) {
        view->page()->runJavaScript(Q(script));
        return;
    }
    // Values that convert to a string (numbers, booleans, text) are passed as their text. Maps and
    // lists come back as compact JSON, so {a:1} arrives as {"a":1}.
    view->page()->runJavaScript(Q(script), [result = std::move(result)](const QVariant& v) {
        if (v.canConvert<QString>() && v.metaType().id() != QMetaType::QVariantMap &&
            v.metaType().id() != QMetaType::QVariantList) {
            result(U8(v.toString()));
        } else {
            result(U8(
                QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact))));
        }
    });
}

int XWeb_GetLoadCount(HXCGUI web) {
    WebView* view = ViewOf(web);
    return view != nullptr ? view->loads : 0;
}

bool XWeb_JsBindFunction(HWINDOW window, std::string_view name, int msg) {
    WindowWidget* owner = WindowOf(window);
    // msg must be positive because BoundMessage uses 0 for "not bound". Binding a name again
    // overwrites its message.
    if (owner == nullptr || owner->closed() || !ValidFunctionName(name) || msg <= 0) return false;
    web::SetBoundFunction(owner, Q(name), msg);
    // Every open view of this window re-injects the script so its current page gains the new name.
    for (Node* node : AllNodes()) {
        auto* view = dynamic_cast<WebView*>(node);
        if (view != nullptr && view->OwnerWindow() == owner) view->ApplyBindings();
    }
    return true;
}

void XWeb_OnCreateView(HXCGUI web, std::function<void(const std::string& url)> handler) {
    if (WebView* view = ViewOf(web)) view->on_create_view = std::move(handler);
}

namespace xweb_testing {

int RefusedCountForTesting(HXCGUI web) {
    WebView* view = ViewOf(web);
    // -1 tells an unknown handle apart from a view with zero refusals.
    return view != nullptr ? view->refused : -1;
}

// Reads the variable as XWeb_Init left it.
std::string EngineFlagsForTesting() { return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(); }

std::string ComposeEngineFlagsForTesting(std::string_view existing, bool software_rendering,
                                         bool accessibility) {
    return orvane::xc::web::EngineFlags(existing, software_rendering, accessibility);
}

}  // namespace xweb_testing
