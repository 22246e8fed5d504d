// Tray icons: one QSystemTrayIcon per window and icon id; its activations
// are posted to the window as the callback message the icon was added with.
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <map>
#include <utility>

#include "framework/xcgui/internal.h"
#include "framework/xcgui/xcgui_menu_testing.h"

namespace orvane::xc {
namespace {

// Each entry records the callback message and the tip text as last passed to XTray_Add. Its
// QPointer turns null once the icon is deleted, including when the parent window deletes it.
struct TrayEntry {
    QPointer<QSystemTrayIcon> icon;
    int callback_msg = 0;
    std::string tip;
};

// Keyed by the window's id and the icon id.
std::map<std::pair<std::uintptr_t, int>, TrayEntry>& Icons() {
    // Function-local static, so the map is built on first use. Keys are (window id, icon id),
    // which lets one window hold several icons.
    static std::map<std::pair<std::uintptr_t, int>, TrayEntry> icons;
    return icons;
}

// When set, XTray_IsAvailable reports a host and XTray_Add builds entries even without a real
// system tray. The icon is then never shown.
bool g_pretend_host = false;

bool RealHost() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// Any reason other than these three, such as a middle click, maps to 0. The activation handler
// drops 0 without posting.
int ActionOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            return XC_TRAY_LBUTTONDBLCLK;
        case QSystemTrayIcon::Context:
            return XC_TRAY_RBUTTONUP;
        case QSystemTrayIcon::Trigger:
            return XC_TRAY_LBUTTONUP;
        default:
            return 0;
    }
}

// An entry whose icon has already been destroyed reads as absent, the same as an entry that was
// never added.
TrayEntry* EntryOf(HWINDOW window, int icon_id) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return nullptr;
    auto found = Icons().find({target->id(), icon_id});
    if (found == Icons().end() || found->second.icon.isNull()) return nullptr;
    return &found->second;
}

}  // namespace

// erase returns the next iterator, so the loop can drop entries while walking the map. Each icon
// is hidden before it is deleted.
void RemoveTrayIconsOf(WindowWidget* window) {
    auto& icons = Icons();
    for (auto it = icons.begin(); it != icons.end();) {
        if (it->first.first != window->id()) {
            ++it;
            continue;
        }
        if (!it->second.icon.isNull()) {
            it->second.icon->hide();
            delete it->second.icon.data();
        }
        it = icons.erase(it);
    }
}

}  // namespace orvane::xc

using namespace orvane::xc;

// With no application object this returns false without asking Qt about a tray.
bool XTray_IsAvailable() {
    if (QCoreApplication::instance() == nullptr) return false;
    return g_pretend_host || RealHost();
}

bool XTray_Add(HWINDOW window, int icon_id, HIMAGE icon, std::string_view tip, int callback_msg) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr || !XTray_IsAvailable()) return false;
    // operator[] creates an empty entry on the first add. A later add with the same ids reuses the
    // icon and only updates the message, tip and image.
    TrayEntry& entry = Icons()[{target->id(), icon_id}];
    if (entry.icon.isNull()) {
        // Owned by the window, so it can never outlive it.
        entry.icon = new QSystemTrayIcon(target);
        const std::uintptr_t window_id = target->id();
        // The lambda captures ids, not the entry, and looks the map up at activation time. A
        // removed entry therefore posts nothing, and the message comes from the latest add. Using
        // the icon as the context object ends the connection when the icon goes.
        QObject::connect(entry.icon.data(), &QSystemTrayIcon::activated, entry.icon.data(),
                         [window_id, icon_id](QSystemTrayIcon::ActivationReason reason) {
                             const int action = ActionOf(reason);
                             auto found = Icons().find({window_id, icon_id});
                             if (action == 0 || found == Icons().end()) return;
                             PostToWindow(window_id, found->second.callback_msg,
                                          static_cast<WPARAM>(icon_id), action, {});
                         });
    }
    entry.callback_msg = callback_msg;
    entry.tip = std::string(tip);
    // The icon is taken from the image handle, else from the window's icon. If neither exists, any
    // earlier icon is kept.
    if (ImageObj* image = Find<ImageObj>(icon)) {
        entry.icon->setIcon(QIcon(QPixmap::fromImage(image->image)));
    } else if (!target->windowIcon().isNull()) {
        entry.icon->setIcon(target->windowIcon());
    }
    entry.icon->setToolTip(Q(tip));
    if (RealHost()) entry.icon->show();
    return true;
}

bool XTray_Remove(HWINDOW window, int icon_id) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return false;
    auto found = Icons().find({target->id(), icon_id});
    if (found == Icons().end()) return false;
    // This returns false when the entry exists but its icon is already gone. The entry is erased
    // either way.
    const bool existed = !found->second.icon.isNull();
    if (existed) {
        found->second.icon->hide();
        delete found->second.icon.data();
    }
    Icons().erase(found);
    return existed;
}

bool XTray_Exists(HWINDOW window, int icon_id) { return EntryOf(window, icon_id) != nullptr; }

std::string XTray_GetTip(HWINDOW window, int icon_id) {
    TrayEntry* entry = EntryOf(window, icon_id);
    return entry != nullptr ? entry->tip : std::string();
}

namespace xcgui_testing {

void PretendTrayHostForTesting(bool on) { g_pretend_host = on; }

void* TrayIconForTesting(HWINDOW window, int icon_id) {
    TrayEntry* entry = EntryOf(window, icon_id);
    return entry != nullptr ? entry->icon.data() : nullptr;
}

}  // namespace xcgui_testing
