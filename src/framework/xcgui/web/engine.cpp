// Starting the web engine: switches that must be in place before the first
// profile exists, and the log the views write to.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/xcgui/web/web_internal.h"
#include "framework/xcgui/xcgui_web.h"

namespace orvane::xc::web {
namespace {

struct EngineState {
    bool init = false;
    std::function<void(const std::string&)> log;
};

EngineState& Engine() {
    static EngineState state;
    return state;
}

// No traffic the pages did not ask for: no update checks, pings or
// reporting to outside hosts.
const char* const kQuietSwitches[] = {
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-domain-reliability",
    "--disable-breakpad",
    "--no-pings",
};

// Without a GPU (offscreen, minimal) the engine draws in software.
const char* const kSoftwareSwitches[] = {
    "--disable-gpu",
    "--disable-gpu-compositing",
};

std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The switch without its value ("--a=b" -> "--a").
std::string_view SwitchName(std::string_view word) {
    return word.substr(0, std::min(word.find('='), word.size()));
}

bool SoftwarePlatform() {
    QString platform;
    if (QGuiApplication::instance() != nullptr) {
        platform = QGuiApplication::platformName();
    } else {
        platform = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
    }
    // "offscreen:option=..." names the plugin before the colon.
    platform = platform.section(QLatin1Char(':'), 0, 0).trimmed();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
           platform == QLatin1String("vnc");
}

}  // namespace

std::string EngineFlags(std::string_view existing, bool software_rendering, bool accessibility) {
    std::vector<std::string> words = Split(existing);
    auto add = [&words](std::string_view flag) {
        for (const std::string& word : words) {
            if (SwitchName(word) == SwitchName(flag)) return;
        }
        words.emplace_back(flag);
    };
    for (const char* flag : kQuietSwitches) add(flag);
    if (software_rendering) {
        for (const char* flag : kSoftwareSwitches) add(flag);
    }
    if (accessibility) add("--force-renderer-accessibility");
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

void Log(const std::string& line) {
    const auto& log = Engine().log;
    if (log) log(line);
}

bool EngineReady() { return Engine().init; }

}  // namespace orvane::xc::web

using namespace orvane::xc;

bool XWeb_Init(const std::function<void(const std::string&)>& log) {
    web::EngineState& engine = web::Engine();
    if (engine.init) return true;
    engine.log = log;
#if defined(__SANITIZE_ADDRESS__)
    // The engine's own library breaks AddressSanitizer's checks (a
    // mismatched delete when a page goes); a sanitizer build has no views.
    web::Log("web view: not started in an AddressSanitizer build");
    return false;
#endif

    // The engine shares GL contexts with the widgets; this only takes effect
    // before the application object exists.
    if (QCoreApplication::instance() == nullptr) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    } else {
        web::Log("web view: the application already exists, GL contexts are not shared");
    }

    // Read by the engine when its first profile is made, which is later.
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A program asked to always be on the accessibility bus puts the pages
    // there too (the engine leaves them out otherwise).
    const bool accessibility = qgetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") == "1";
    const std::string flags =
        web::EngineFlags(existing.toStdString(), web::SoftwarePlatform(), accessibility);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));

    if (geteuid() == 0) {
        // Chromium refuses to sandbox a root process.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        web::Log("web view: running as root, the engine's sandbox is off");
    }
    engine.init = true;
    return true;
}

void XWeb_UnInit() {
    web::EngineState& engine = web::Engine();
    if (!engine.init) return;
    // The views go first: a page must not outlive the engine's profile.
    for (Node* node : AllNodes()) {
        if (auto* view = dynamic_cast<web::WebView*>(node)) {
            view->Unregister();
            view->deleteLater();
        }
    }
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    engine.init = false;
    engine.log = nullptr;
}

bool XWeb_IsInit() { return web::Engine().init; }
