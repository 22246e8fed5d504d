// Windows: frameless top-level widgets with handlers for their messages,
// timers, a body that can be dragged, and modal runs.
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>

#include <algorithm>

#include "framework/xcgui/internal.h"

namespace orvane::xc {
namespace {

// Every window is frameless and top-level. The tool bit adds Qt::Tool and refuses focus, and the
// topmost bit adds stay-on-top. For example, style 3 (tool | topmost) gives Window | Frameless |
// Tool | DoesNotAcceptFocus | StaysOnTop. The centre bit (4) sets no flag here; MakeWindow acts on
// it.
Qt::WindowFlags FlagsOf(int style) {
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (style & XC_WINDOW_STYLE_TOOL) flags |= Qt::Tool | Qt::WindowDoesNotAcceptFocus;
    if (style & XC_WINDOW_STYLE_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

// An HWND is never dereferenced. Its pointer value is compared as an integer with each open
// window's native_id, so the lookup is a linear scan. A null or unknown value gives null.
WindowWidget* WindowOfNative(const void* hwnd) {
    if (hwnd == nullptr) return nullptr;
    const auto id = reinterpret_cast<std::uintptr_t>(hwnd);
    for (WindowWidget* window : OpenWindows()) {
        if (window->native_id() == id) return window;
    }
    return nullptr;
}

}  // namespace

// The owner becomes the Qt parent, so owned windows are children that Close walks. A window
// without owner is a main window, and closing it calls MainWindowClosed. RefreshOpaque runs in the
// body because it reads bkm_, which the initializer list has already built.
WindowWidget::WindowWidget(QWidget* owner, int style)
    : QWidget(owner, FlagsOf(style)),
      Node(XC_WINDOW),
      native_id_(NewObjectId()),
      bkm_(std::make_unique<BkManagerObj>(this)) {
    main = owner == nullptr;
    RefreshOpaque();
    if (style & XC_WINDOW_STYLE_TOOL) setAttribute(Qt::WA_ShowWithoutActivating);
    AddPostTarget(this);
    RegisterToolkitWidget(this);
}

// Quitting a modal loop here lets XModalWnd_DoModal return even when the window is deleted without
// Close. The window owns its bound layout.
WindowWidget::~WindowWidget() {
    UnregisterToolkitWidget(this);
    // Normally Close() did all this; a window deleted with its owner or at
    // exit may not have been closed.
    RemovePostTarget(this);
    if (modal != nullptr && modal->loop != nullptr) modal->loop->quit();
    delete bound_layout_;
}

// For example, a 400x300 window with border (5, 30, 5, 5) has the body QRect(5, 30, 390, 265).
QRect WindowWidget::Body() const { return rect().marginsRemoved(border); }

// Binding the same layout again returns early; otherwise it would delete the layout it is about to
// bind. Any earlier layout is deleted, because the window owns the bound one.
void WindowWidget::BindLayout(LayoutObj* layout) {
    if (bound_layout_ == layout) return;
    delete bound_layout_;
    bound_layout_ = layout;
    layout->host = this;
    layout->AdoptItems();
}

// The caller's id maps to Qt's timer id. Killing first makes a second SetTimer with the same id
// restart the timer instead of leaving the old one running. When startTimer fails (returns 0), the
// old timer has already stopped and the id is no longer mapped.
bool WindowWidget::SetTimer(unsigned id, unsigned period_ms) {
    KillTimer(id);
    const int qt_id = startTimer(static_cast<int>(period_ms));
    if (qt_id == 0) return false;
    timers_[id] = qt_id;
    return true;
}

// Returns false for an id that was never set or is already killed.
bool WindowWidget::KillTimer(unsigned id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return false;
    killTimer(found->second);
    timers_.erase(found);
    return true;
}

// Both attributes switch together, and opacity is then recomputed, since a translucent window must
// not claim opaque painting.
void WindowWidget::SetTranslucent(bool on) {
    setAttribute(Qt::WA_TranslucentBackground, on);
    setAttribute(Qt::WA_NoSystemBackground, on);
    RefreshOpaque();
}

// This must agree with paintEvent. With no background entries, paintEvent fills white, so the
// window still counts as covered. The attribute is only touched when it actually changes.
void WindowWidget::RefreshOpaque() {
    // Covered by its own background, or by the white of a window without
    // one: Qt need not clear it first.
    const bool opaque = draw_bk && transparent_type == 0 &&
                        !testAttribute(Qt::WA_TranslucentBackground) &&
                        (bkm_->Count() == 0 || bkm_->CoversOpaque(XC_STATE_NORMAL));
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }
}

// The closed_ guard makes re-entry a no-op, for example a WM_DESTROY handler calling
// XWnd_CloseWindow again or the recursion into owned windows. Posting stops first, so no posted
// message arrives during teardown. Owned windows get their WM_DESTROY before this one. Timers are
// killed only after WM_DESTROY.
void WindowWidget::Close() {
    if (closed_) return;
    closed_ = true;
    RemovePostTarget(this);
    // Windows owned by this one go first.
    for (QObject* child : children()) {
        if (auto* owned = dynamic_cast<WindowWidget*>(child)) owned->Close();
    }
    bool handled = false;
    DispatchWindow(id(), WM_DESTROY, 0, 0, &handled);
    RemoveTrayIconsOf(this);
    for (auto& [id, qt_id] : timers_) killTimer(qt_id);
    timers_.clear();
    // Ending a modal run here makes XModalWnd_DoModal return once this close finishes.
    if (modal != nullptr && modal->loop != nullptr) modal->loop->quit();
    hide();
    // From here on the handles of the window and everything in it are dead.
    for (Node* node : AllNodes()) {
        if (node->OwnerWindow() == this) node->Unregister();
    }
    // Only windows created without owner report to MainWindowClosed.
    if (main) MainWindowClosed();
    // Not now: the close may come from a handler of this very window.
    deleteLater();
}

// A message for a closed window is swallowed with delivered left false, so the posting side can
// tell it never reached a handler. Returning true keeps QWidget from seeing the custom event.
bool WindowWidget::event(QEvent* event) {
    if (event->type() == MessageEvent::Kind()) {
        auto* message = static_cast<MessageEvent*>(event);
        if (!closed_) {
            message->delivered = true;
            bool handled = false;
            DispatchWindow(id(), message->msg, message->wparam, message->lparam, &handled);
        }
        return true;
    }
    return QWidget::event(event);
}

// With draw_bk off nothing is painted at all. The white fill happens only when the background
// manager painted nothing and the window is not transparent; RefreshOpaque assumes exactly this.
void WindowWidget::paintEvent(QPaintEvent* event) {
    if (!draw_bk) return;
    QPainter painter(this);
    if (!bkm_->Paint(painter, rect(), XC_STATE_NORMAL, true, event->rect()) &&
        transparent_type == 0) {
        painter.fillRect(rect(), Qt::white);
    }
}

// The bound layout always gets the body rectangle, not the whole widget, so the border margins
// stay free.
void WindowWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bound_layout_ != nullptr) bound_layout_->Arrange(Body());
}

// Qt's timer id is translated back to the caller's id, which becomes WM_TIMER's wParam. Timers not
// started through SetTimer go on to QWidget.
void WindowWidget::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qt_id] : timers_) {
        if (qt_id != event->timerId()) continue;
        bool handled = false;
        DispatchWindow(this->id(), WM_TIMER, id, 0, &handled);
        return;
    }
    QWidget::timerEvent(event);
}

// quiet hides the hide/show pair that XModalWnd_DoModal does to apply modality, and closed_ keeps
// the hide done inside Close from reporting.
void WindowWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (closed_ || quiet) return;
    bool handled = false;
    DispatchWindow(id(), WM_SHOWWINDOW, 1, 0, &handled);
}

void WindowWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (closed_ || quiet) return;
    bool handled = false;
    DispatchWindow(id(), WM_SHOWWINDOW, 0, 0, &handled);
}

// The event is ignored so that Qt does not close the window itself. Close hides it and deletes it
// later, after WM_DESTROY has run.
void WindowWidget::closeEvent(QCloseEvent* event) {
    // Closed from outside (the window manager): the toolkit's own close.
    event->ignore();
    Close();
}

// The offset is the cursor minus the frame's top-left. For example, with the cursor at (500, 300)
// and the frame at (400, 250), the offset is (100, 50); moving the cursor to (600, 320) then moves
// the window to (500, 270). A maximized window is not dragged.
void WindowWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && drag_window && !isMaximized()) {
        dragging_ = true;
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowWidget::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - drag_offset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

// Any button release ends a drag.
void WindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

// A closed window stays alive until deleteLater runs, but it is not found here. This makes every
// XWnd_ call with its handle do nothing.
WindowWidget* WindowOf(const void* handle) {
    auto* window = Find<WindowWidget>(handle);
    return window != nullptr && !window->closed() ? window : nullptr;
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

// The window centres on its owner's top-level window, or else on the primary screen's available
// area. With neither, the rectangle is null and the position stays. For example, around (0, 0,
// 1920x1040) has the centre (959, 519), so a 400x300 window moves to (759, 369).
void Center(WindowWidget* window) {
    QRect around;
    if (auto* owner = window->parentWidget()) {
        around = owner->window()->geometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        around = screen->availableGeometry();
    }
    if (around.isNull()) return;
    window->move(around.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Returns null before the Qt application exists. An unknown owner HWND yields no owner, so the
// window becomes a main window. Sizes below 1 become 1. Centring comes after resize so the final
// size is used.
WindowWidget* MakeWindow(int x, int y, int width, int height, std::string_view title, HWND owner,
                         int style, bool centre) {
    if (QCoreApplication::instance() == nullptr) return nullptr;
    WindowWidget* owner_window = WindowOfNative(owner);
    auto* window = new WindowWidget(owner_window, style);
    window->resize(std::max(1, width), std::max(1, height));
    window->move(x, y);
    window->title = std::string(title);
    window->setWindowTitle(Q(title));
    if (centre) Center(window);
    return window;
}

}  // namespace

HWINDOW XWnd_Create(int x, int y, int width, int height, std::string_view title, HWND owner,
                    int style) {
    return HandleOf<HWINDOW>(MakeWindow(x, y, width, height, title, owner, style,
                                        (style & XC_WINDOW_STYLE_CENTER) != 0));
}

// Modal windows are always centred, so x and y are only the starting point.
HWINDOW XModalWnd_Create(int width, int height, std::string_view title, HWND owner, int style) {
    return HandleOf<HWINDOW>(MakeWindow(0, 0, width, height, title, owner, style, true));
}

// SW_SHOW and any unlisted command just show the window.
bool XWnd_ShowWindow(HWINDOW window, int command) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return false;
    switch (command) {
        case SW_HIDE:
            target->hide();
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            target->showMinimized();
            break;
        case SW_SHOWMAXIMIZED:
            target->showMaximized();
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            target->showNormal();
            break;
        default:
            target->show();
            break;
    }
    return true;
}

bool XWnd_IsShow(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    return target != nullptr && target->isVisible();
}

void XWnd_CloseWindow(HWINDOW window) {
    if (WindowWidget* target = WindowOf(window)) target->Close();
}

// repaint draws before returning; update only schedules a paint.
void XWnd_RedrawWnd(HWINDOW window, bool immediate) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return;
    if (immediate) {
        target->repaint();
    } else {
        target->update();
    }
}

void XWnd_AdjustLayout(HWINDOW window) {
    if (WindowWidget* target = WindowOf(window)) AdjustHost(target);
}

void XWnd_AdjustLayoutObject(HWINDOW window) {
    if (WindowWidget* target = WindowOf(window)) AdjustHost(target);
}

// Returns the caller's own id on success, not Qt's timer id.
unsigned XWnd_SetTimer(HWINDOW window, unsigned id, unsigned period_ms) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr || !target->SetTimer(id, period_ms)) return 0;
    return id;
}

bool XWnd_KillTimer(HWINDOW window, unsigned id) {
    WindowWidget* target = WindowOf(window);
    return target != nullptr && target->KillTimer(id);
}

HWND XWnd_GetHWND(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    return target != nullptr ? target->native() : nullptr;
}

HWINDOW XC_hWindowFromHWnd(HWND hwnd) { return HandleOf<HWINDOW>(WindowOfNative(hwnd)); }

HINSTANCE XWnd_GetInstance(HWND hwnd) {
    return WindowOfNative(hwnd) != nullptr ? XC_GetModuleInstance() : nullptr;
}

void XWnd_SetTitle(HWINDOW window, std::string_view title) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return;
    target->title = std::string(title);
    target->setWindowTitle(Q(title));
    AccessibleNameChanged(target);
}

std::string XWnd_GetTitle(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    return target != nullptr ? target->title : std::string();
}

void XWnd_SetIcon(HWINDOW window, HIMAGE icon) {
    WindowWidget* target = WindowOf(window);
    ImageObj* image = Find<ImageObj>(icon);
    if (target == nullptr || image == nullptr) return;
    target->setWindowIcon(QIcon(QPixmap::fromImage(image->image)));
}

void XWnd_EnableDragWindow(HWINDOW window, bool enable) {
    if (WindowWidget* target = WindowOf(window)) target->drag_window = enable;
}

void XWnd_EnableDragBorder(HWINDOW window, bool enable) {
    if (WindowWidget* target = WindowOf(window)) target->drag_border = enable;
}

// Opacity depends on draw_bk, so it is recomputed before the repaint.
void XWnd_EnableDrawBk(HWINDOW window, bool enable) {
    if (WindowWidget* target = WindowOf(window)) {
        target->draw_bk = enable;
        target->RefreshOpaque();
        target->update();
    }
}

// Any nonzero type makes the window translucent.
void XWnd_SetTransparentType(HWINDOW window, int type) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return;
    target->transparent_type = type;
    target->SetTranslucent(type != 0);
}

// alpha maps linearly, for example 128 gives about 0.502.
void XWnd_SetTransparentAlpha(HWINDOW window, unsigned char alpha) {
    if (WindowWidget* target = WindowOf(window)) target->setWindowOpacity(alpha / 255.0);
}

// Only stored: nothing is laid out again here, and Body picks it up at the next arrangement.
void XWnd_SetBorderSize(HWINDOW window, int left, int top, int right, int bottom) {
    if (WindowWidget* target = WindowOf(window)) {
        target->border = QMargins(left, top, right, bottom);
    }
}

// The position argument is ignored. A layout already hosted by something or nested in another
// layout is refused, so a layout has one place.
bool XWnd_BindLayoutObject(HWINDOW window, int, HXCGUI layout) {
    WindowWidget* target = WindowOf(window);
    LayoutObj* box = Find<LayoutObj>(layout);
    if (target == nullptr || box == nullptr || box->host != nullptr || box->parent != nullptr) {
        return false;
    }
    target->BindLayout(box);
    return true;
}

HBKM XWnd_GetBkManager(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    return target != nullptr ? HandleOf<HBKM>(target->bkm()) : nullptr;
}

// right and bottom are exclusive. For example, geometry (100, 50, 400x300) gives {100, 50, 500,
// 350}.
bool XWnd_GetRect(HWINDOW window, RECT* rect) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr || rect == nullptr) return false;
    const QRect g = target->geometry();
    *rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return true;
}

// The rectangle is in window coordinates, so its left and top are the border's left and top sizes.
bool XWnd_GetClientRect(HWINDOW window, RECT* rect) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr || rect == nullptr) return false;
    const QRect body = target->Body();
    *rect = {body.left(), body.top(), body.left() + body.width(), body.top() + body.height()};
    return true;
}

void XWnd_SetRect(HWINDOW window, const RECT* rect) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr || rect == nullptr) return;
    target->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    // A hidden window gets no resize events until shown: lay it out now.
    if (!target->isVisible()) AdjustHost(target);
}

void XWnd_SetForeground(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return;
    if (target->isMinimized() || !target->isVisible()) target->showNormal();
    target->raise();
    target->activateWindow();
}

void XWnd_SetFocusEle(HWINDOW window, HELE element) {
    if (WindowOf(window) == nullptr) return;
    XEle_SetFocus(element);
}

// The search walks up from the focused widget to the window and returns the nearest ancestor that
// is an element, skipping widgets that are not elements.
HELE XWnd_GetFocusEle(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return nullptr;
    for (QWidget* at = target->focusWidget(); at != nullptr && at != target;
         at = at->parentWidget()) {
        if (auto* item = dynamic_cast<ItemWidget*>(at); item && item->IsElement()) {
            return HandleOf<HELE>(item);
        }
    }
    return nullptr;
}

void XWnd_SetProp(HWINDOW window, std::string_view name, std::intptr_t value) {
    if (WindowWidget* target = WindowOf(window)) target->props[std::string(name)] = value;
}

std::intptr_t XWnd_GetProp(HWINDOW window, std::string_view name) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return 0;
    auto found = target->props.find(std::string(name));
    return found != target->props.end() ? found->second : 0;
}

// Windows are tried in falling id() order, so among several with the name, the highest id wins.
HWINDOW XC_FindWindowWithProp(std::string_view name) {
    std::vector<WindowWidget*> windows = OpenWindows();
    std::sort(windows.begin(), windows.end(),
              [](WindowWidget* a, WindowWidget* b) { return a->id() > b->id(); });
    for (WindowWidget* window : windows) {
        if (window->props.count(std::string(name)) != 0) return HandleOf<HWINDOW>(window);
    }
    return nullptr;
}

int XWnd_SendMessage(HWINDOW window, int msg, WPARAM wparam, LPARAM lparam) {
    // Off the user-interface thread nothing is dispatched and the result is 0.
    if (!XC_IsUiThread()) return 0;
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return 0;
    bool handled = false;
    return target->DispatchWindow(target->id(), msg, wparam, lparam, &handled);
}

int XWnd_SendMessage(HWND window, int msg, WPARAM wparam, LPARAM lparam) {
    if (!XC_IsUiThread()) return 0;
    // An unknown HWND becomes a null handle, which WindowOf rejects, so the result is 0.
    return XWnd_SendMessage(HandleOf<HWINDOW>(WindowOfNative(window)), msg, wparam, lparam);
}

// A window already in a modal run gives -1. The loop and the run live on this stack frame; Close
// and the destructor reach them through target->modal to quit the loop and to read the code.
int XModalWnd_DoModal(HWINDOW window) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr || target->modal != nullptr) return -1;
    QEventLoop loop;
    ModalRun run;
    run.loop = &loop;
    target->modal = &run;
    // Modality only takes effect when the window is shown.
    target->quiet = target->isVisible();
    // Modality applies only on show, so an already visible window is hidden and shown again, with
    // quiet hiding that pair.
    if (target->isVisible()) target->hide();
    target->setWindowModality(Qt::ApplicationModal);
    target->show();
    target->quiet = false;
    // The guard is needed because Close's deleteLater can delete the window while the loop runs.
    // If a show handler already closed the window, no loop runs.
    QPointer<WindowWidget> guard(target);
    if (!target->closed()) loop.exec();
    if (!guard.isNull() && guard->modal == &run) guard->modal = nullptr;
    return run.code;
}

void XModalWnd_EndModal(HWINDOW window, int code) {
    WindowWidget* target = WindowOf(window);
    if (target == nullptr) return;
    // The code is stored before Close, because Close quits the loop and DoModal then returns
    // run.code.
    if (target->modal != nullptr) target->modal->code = code;
    target->Close();
}
