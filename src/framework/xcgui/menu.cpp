// Pop-up menus: a frameless pop-up toolkit window with one row per item,
// drawn by the toolkit over the background its owner fills in.
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "framework/xcgui/internal.h"
#include "framework/xcgui/menu_internal.h"

namespace orvane::xc {
namespace {

// Implements pop-up menus as handle-based MenuObj objects that hold their items and, while open, a
// QPointer to their window. XMenu_Popup builds a pop-up WindowWidget with one MenuRowWidget per
// root-level item, lets the owner fill the background through XWM_MENU_DRAW_BACKGROUND, then shows
// it. A left-button release on a row queues Choose, which closes the window and posts
// XWM_MENU_SELECT to the owner. A MenuWindowWatch parented to the window turns Qt's hide into a
// toolkit Close and frees the MenuObj when the window is destroyed. Rows and the watch keep the
// menu's id and look it up each time, so a freed menu is simply not found.
constexpr const char* kMenuWindowProperty = "xc_menu_window";
constexpr int kIconSize = 16;
constexpr int kSeparatorHeight = 7;
constexpr int kMinWidth = 120;
constexpr int kPadding = 10;

const QColor kHoverFill(255, 255, 255, 40);
const QColor kDisabledText(150, 150, 150);
const QColor kSeparatorColor(200, 200, 200);

// Returns null when the handle does not resolve to a MenuObj; the API functions below check for
// that before touching the menu.
MenuObj* MenuOf(HMENUX handle) { return Find<MenuObj>(handle); }

}  // namespace

MenuObj::MenuObj() : Node(XC_MENU) {}

MenuObj::~MenuObj() {
    // Releases the image hold taken for each item in XMenu_AddItemIcon.
    for (const Item& item : items) DropImage(item.icon);
    if (!window.isNull() && !window->closed()) window->Close();
}

// Linear search that returns the first match, so a later item added with a duplicate id cannot be
// reached by id.
MenuObj::Item* MenuObj::FindItem(int id) {
    for (Item& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// Separators and disabled items cannot be chosen; rows built for them are created disabled.
bool MenuObj::Choosable(const Item& item) const {
    return (item.flags & (XC_MENU_ITEM_FLAGS_DISABLE | XC_MENU_ITEM_FLAGS_SEPARATOR)) == 0;
}

bool MenuObj::Choose(int id) {
    Item* item = FindItem(id);
    // Refuses when the menu is not open, a choice was already made, the id is unknown, or the item
    // is not choosable.
    if (window.isNull() || window->closed() || chosen || item == nullptr || !Choosable(*item)) {
        return false;
    }
    // Set before closing so a second queued press, such as from a fast double click, returns false
    // instead of posting twice.
    chosen = true;
    // The owner id is copied first because closing the window can end with this MenuObj being
    // freed by its MenuWindowWatch.
    const std::uintptr_t owner = owner_native;
    CloseWindow();
    // Posted: the owner's handler may run a modal loop of its own.
    PostToWindow(owner, XWM_MENU_SELECT, static_cast<WPARAM>(id), 0, {});
    return true;
}

void MenuObj::CloseWindow() {
    if (!window.isNull() && !window->closed()) window->Close();
}

// Recognises windows built by XMenu_Popup through the dynamic property set on them there.
bool IsMenuWindow(const QWidget* widget) {
    return widget != nullptr && widget->property(kMenuWindowProperty).toBool();
}

// ---------------------------------------------------------------------------

MenuRowWidget::MenuRowWidget(QWidget* parent, std::uintptr_t menu, int item_id)
    : QWidget(parent), menu_(menu), item_id_(item_id) {
    setAttribute(Qt::WA_Hover);
    if (MenuObj* owner = this->menu()) {
        if (MenuObj::Item* item = owner->FindItem(item_id)) setEnabled(owner->Choosable(*item));
    }
    RegisterToolkitWidget(this);
}

MenuRowWidget::~MenuRowWidget() { UnregisterToolkitWidget(this); }

// The menu is kept as an id rather than a pointer, so this returns null once the menu has been
// freed and every caller here checks for it.
MenuObj* MenuRowWidget::menu() const { return Find<MenuObj>(reinterpret_cast<void*>(menu_)); }

QString MenuRowWidget::label() const {
    MenuObj* owner = menu();
    MenuObj::Item* item = owner != nullptr ? owner->FindItem(item_id_) : nullptr;
    return item != nullptr ? item->text : QString();
}

void MenuRowWidget::Press() {
    // The choice runs after the mouse event returns; the lambda captures the menu id and item id
    // by value rather than using this, since Choose closes the window that owns this row.
    QMetaObject::invokeMethod(
        this,
        [menu = menu_, id = item_id_] {
            if (MenuObj* owner = Find<MenuObj>(reinterpret_cast<void*>(menu))) owner->Choose(id);
        },
        Qt::QueuedConnection);
}

void MenuRowWidget::paintEvent(QPaintEvent*) {
    MenuObj* owner = menu();
    MenuObj::Item* item = owner != nullptr ? owner->FindItem(item_id_) : nullptr;
    if (item == nullptr) return;
    QPainter painter(this);
    if (item->flags & XC_MENU_ITEM_FLAGS_SEPARATOR) {
        painter.setPen(kSeparatorColor);
        // Separator rows draw only a line across the middle, inset by the padding on both sides.
        painter.drawLine(kPadding, height() / 2, width() - kPadding, height() / 2);
        return;
    }
    if (hover_ && isEnabled()) painter.fillRect(rect(), kHoverFill);
    int x = kPadding;
    if (ImageObj* icon = ImageById(item->icon)) {
        DrawImage(painter, *icon, QRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize));
    }
    // The icon slot is reserved even when there is no icon, so all labels start at the same x, 10
    // + 16 + 5 = 31.
    x += kIconSize + kPadding / 2;
    if (item->flags & XC_MENU_ITEM_FLAGS_CHECK) {
        painter.setPen(isEnabled() ? owner->text_color : kDisabledText);
        // The check mark sits in a padding-wide box that starts two paddings from the right edge;
        // in a 120-pixel row that is x 100 to 110.
        painter.drawText(QRect(width() - 2 * kPadding, 0, kPadding, height()), Qt::AlignCenter,
                         QStringLiteral("✓"));
    }
    painter.setFont(DefaultFont());
    painter.setPen(isEnabled() ? owner->text_color : kDisabledText);
    painter.drawText(QRect(x, 0, width() - x - kPadding, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, item->text);
}

void MenuRowWidget::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QWidget::enterEvent(event);
}

void MenuRowWidget::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QWidget::leaveEvent(event);
}

void MenuRowWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the row counts, so pressing and dragging off a row chooses nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        Press();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

// Linear scan of the open windows by native id; null when the owner is not among them.
WindowWidget* WindowOfNativeId(std::uintptr_t native) {
    for (WindowWidget* window : OpenWindows()) {
        if (window->native_id() == native) return window;
    }
    return nullptr;
}

// Watches the open menu's window: however it goes (a choice, a click
// outside, Escape, its owner closing) the menu is freed after it.
class MenuWindowWatch : public QObject {
  public:
    MenuWindowWatch(QObject* parent, std::uintptr_t menu) : QObject(parent), menu_(menu) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            // Qt hides a pop-up on a click outside; make that the toolkit's close.
            QMetaObject::invokeMethod(
                this,
                [window = QPointer<QObject>(watched)] {
                    if (auto* widget = dynamic_cast<WindowWidget*>(window.data())) {
                        if (!widget->closed() && !widget->isVisible()) widget->Close();
                    }
                },
                Qt::QueuedConnection);
        }
        // Always passes the event on; the filter only observes.
        return QObject::eventFilter(watched, event);
    }

  public:
    // Runs while the menu window itself is being destroyed: the menu must
    // not touch it any more.
    ~MenuWindowWatch() override {
        if (MenuObj* menu = Find<MenuObj>(reinterpret_cast<void*>(menu_))) {
            menu->window.clear();
            delete menu;
        }
    }

  private:
    std::uintptr_t menu_;
};

}  // namespace

HMENUX XMenu_Create() {
    // No menu can be created without an application instance, since its window is a widget.
    if (QCoreApplication::instance() == nullptr) return nullptr;
    return HandleOf<HMENUX>(new MenuObj());
}

void XMenu_AddItem(HMENUX menu, int id, std::string_view text, int parent_id, int flags) {
    XMenu_AddItemIcon(menu, id, text, parent_id, nullptr, flags);
}

void XMenu_AddItemIcon(HMENUX menu, int id, std::string_view text, int parent_id, HIMAGE icon,
                       int flags) {
    MenuObj* target = MenuOf(menu);
    if (target == nullptr) return;
    const auto icon_id = reinterpret_cast<std::uintptr_t>(icon);
    HoldImage(icon_id);
    // The stored icon is 0 when ImageById does not know the handle, so painting and
    // XMenu_GetItemIcon then treat the item as having no icon.
    target->items.push_back(
        {id, Q(text), parent_id, flags, ImageById(icon_id) != nullptr ? icon_id : 0});
}

int XMenu_GetItemCount(HMENUX menu) {
    MenuObj* target = MenuOf(menu);
    return target != nullptr ? static_cast<int>(target->items.size()) : 0;
}

std::string XMenu_GetItemText(HMENUX menu, int id) {
    MenuObj* target = MenuOf(menu);
    MenuObj::Item* item = target != nullptr ? target->FindItem(id) : nullptr;
    return item != nullptr ? U8(item->text) : std::string();
}

HIMAGE XMenu_GetItemIcon(HMENUX menu, int id) {
    MenuObj* target = MenuOf(menu);
    MenuObj::Item* item = target != nullptr ? target->FindItem(id) : nullptr;
    if (item == nullptr || ImageById(item->icon) == nullptr) return nullptr;
    return reinterpret_cast<HIMAGE>(item->icon);
}

void XMenu_SetTextColor(HMENUX menu, COLORREF color) {
    if (auto* owner = Find<MenuObj>(menu)) {
        // The colour is always stored fully opaque.
        owner->text_color = ColorOf(color, 255);
        if (owner->window) owner->window->update();
    }
}

void XMenu_SetItemHeight(HMENUX menu, int height) {
    // Clamped to at least 1 and read only when XMenu_Popup builds the rows, so an open menu keeps
    // its old row height.
    if (MenuObj* target = MenuOf(menu)) target->item_height = std::max(1, height);
}

bool XMenu_Popup(HMENUX menu, HWND owner, int x, int y, HELE, int) {
    MenuObj* target = MenuOf(menu);
    WindowWidget* owner_window = WindowOfNativeId(reinterpret_cast<std::uintptr_t>(owner));
    // Fails when the menu is already open or its QPointer still points to a closed window that has
    // not been destroyed yet; the last two arguments are ignored.
    if (target == nullptr || owner_window == nullptr || !target->window.isNull()) return false;

    auto* window = new WindowWidget(owner_window, XC_WINDOW_STYLE_TOOL | XC_WINDOW_STYLE_TOPMOST);
    window->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window->setProperty(kMenuWindowProperty, true);
    window->drag_window = false;
    window->title = "menu";
    target->window = window;
    target->owner_native = owner_window->native_id();

    // Only the top level is shown: the programs' menus have no sub-menus.
    const QFontMetrics metrics(DefaultFont());
    int width = kMinWidth;
    int height = 4;
    for (const MenuObj::Item& item : target->items) {
        if (item.parent != XC_ID_ROOT) continue;
        // Example: a label 60 pixels wide needs 60 + 16 + 40 = 116, so the minimum width 120
        // stays.
        width = std::max(width, metrics.horizontalAdvance(item.text) + kIconSize + 4 * kPadding);
    }
    for (const MenuObj::Item& item : target->items) {
        if (item.parent != XC_ID_ROOT) continue;
        const int row_height =
            (item.flags & XC_MENU_ITEM_FLAGS_SEPARATOR) ? kSeparatorHeight : target->item_height;
        auto* row = new MenuRowWidget(window, target->id(), item.id);
        row->setGeometry(0, height, width, row_height);
        // With 4 pixels of margin at each end, two rows of 24 and one separator give a height of 4
        // + 24 + 7 + 24 + 4 = 63.
        height += row_height;
    }
    height += 4;
    window->resize(width, height);

    // Kept on the screen: a menu opened at the bottom edge goes up.
    QPoint at(x, y);
    if (QScreen* screen = QGuiApplication::screenAt(at) ? QGuiApplication::screenAt(at)
                                                        : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Example: with the available bottom at 1079, y 1050 and height 63, the menu would end at
        // 1113, so it opens upward at y 987; it is never moved above the top of the area.
        if (at.y() + height > area.bottom()) at.setY(std::max(area.top(), at.y() - height));
        if (at.x() + width > area.right()) at.setX(std::max(area.left(), at.x() - width));
    }
    window->move(at);

    // The owner may fill the menu window's background now.
    menu_drawBackground_i info{HandleOf<HMENUX>(target), HandleOf<HWINDOW>(window), XC_ID_ROOT};
    const std::uintptr_t menu_id = target->id();
    QPointer<WindowWidget> guard(window);
    bool handled = false;
    owner_window->DispatchWindow(owner_window->id(), XWM_MENU_DRAW_BACKGROUND, 0,
                                 reinterpret_cast<LPARAM>(&info), &handled);
    // The owner's handler can close the window or destroy the menu; the guard and the fresh lookup
    // by id catch either case, and then nothing is shown.
    if (guard.isNull() || guard->closed() ||
        Find<MenuObj>(reinterpret_cast<void*>(menu_id)) == nullptr) {
        return false;
    }

    // Parented to the window, so it is destroyed with it and frees the menu in its destructor.
    auto* watch = new MenuWindowWatch(window, menu_id);
    window->installEventFilter(watch);
    window->show();
    return true;
}

HWINDOW XMenu_GetMenuWindow(HMENUX menu) {
    MenuObj* target = MenuOf(menu);
    if (target == nullptr || target->window.isNull() || target->window->closed()) return nullptr;
    return HandleOf<HWINDOW>(target->window.data());
}

bool XMenu_ChooseItem(HMENUX menu, int id) {
    MenuObj* target = MenuOf(menu);
    return target != nullptr && target->Choose(id);
}

void XMenu_CloseMenu(HMENUX menu) {
    if (MenuObj* target = MenuOf(menu)) target->CloseWindow();
}

void XMenu_DestroyMenu(HMENUX menu) {
    MenuObj* target = MenuOf(menu);
    if (target == nullptr) return;
    // An open menu is freed with its window.
    if (!target->window.isNull() && !target->window->closed()) {
        target->CloseWindow();
        return;
    }
    // Deleted directly only when the menu was never opened or its window is already closed; a
    // watch destroyed later will not find it.
    delete target;
}
