// The web views' objects. Private to src/framework/xcgui/web.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/xcgui/internal.h"

class QWebChannel;
class QWebEngineNewWindowRequest;

namespace orvane::xc::web {

// Object type of a web view handle (XC_GetObjectType).
inline constexpr int kWebViewType = 300;

// Chromium switches for the engine: the ones already in `existing` (the
// user's) stay first and are never doubled; ours keep the engine from
// talking to outside hosts on its own, and software_rendering adds what a
// display without GPU needs.
// accessibility: the pages' contents go on the accessibility bus too.
std::string EngineFlags(std::string_view existing, bool software_rendering,
                        bool accessibility = false);

// Only these load in a view or reach a new-view handler.
bool IsWebAddress(const QUrl& url);
// The text form of an address a caller gave; invalid when it is not http(s).
QUrl WebAddressOf(std::string_view text);

// Writes a line through the log callback given to XWeb_Init.
void Log(const std::string& line);
bool EngineReady();

// Script functions bound to a window: name and message number.
std::vector<std::pair<QString, int>> BoundFunctions(const WindowWidget* window);
int BoundMessage(const WindowWidget* window, const QString& name);
void SetBoundFunction(WindowWidget* window, const QString& name, int msg);

// The script every page of a window with bound functions runs at document
// creation: it defines the functions, queues their calls until the bridge
// to the program is up and then delivers them in order. Running it again in
// a page only adds functions it lacks.
QString BridgeScript(const QStringList& names);
// The name the bridge object has in the page's channel.
inline constexpr char kBridgeObjectName[] = "orvane_web";

class WebView;

// What the page's script calls; lives in the page's channel.
class WebBridge : public QObject {
    Q_OBJECT
  public:
    explicit WebBridge(WebView* view);
    // Runs on the user-interface thread (the channel's thread).
    Q_INVOKABLE void deliver(const QString& name, const QString& key, const QString& value);

  private:
    QPointer<WebView> view_;
};

class WebPage : public QWebEnginePage {
  public:
    explicit WebPage(WebView* view);
    // The view is going: nothing more is reported to it.
    void Detach() { view_ = nullptr; }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

  private:
    WebView* view_;
    QUrl last_web_url_;
};

class WebView : public QWebEngineView, public Node {
  public:
    explicit WebView(WindowWidget* window);
    ~WebView() override;
    WindowWidget* OwnerWindow() const override;

    bool Load(const QUrl& url, std::string text);
    // Installs the bridge script for the window's bound functions (for the
    // next pages) and runs it in the page shown now.
    void ApplyBindings();
    void Refused(const QUrl& url);

    std::string last_url;
    int loads = 0;
    int refused = 0;
    std::function<void(const std::string&)> on_create_view;

  private:
    void NewViewRequested(QWebEngineNewWindowRequest& request);

    WebPage* page_;
    QWebChannel* channel_;
};

WebView* ViewOf(const void* handle);

}  // namespace orvane::xc::web
