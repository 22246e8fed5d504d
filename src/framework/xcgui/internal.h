// The toolkit's objects on Qt Widgets. Private to the facade: nothing outside
// src/framework/xcgui includes this.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/xcgui/xcgui.h"

class QEventLoop;
class QLineEdit;
class QPainter;
class QPlainTextEdit;

namespace orvane::xc {

class WindowWidget;

// ---------------------------------------------------------------------------
// Every toolkit object has an id (its handle) in one registry that lives on
// the user-interface thread.

class Node {
public:
    explicit Node(int type);
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    std::uintptr_t id() const { return id_; }
    int type() const { return type_; }
    // The window the object belongs to (null for images, fonts, ...).
    virtual WindowWidget* OwnerWindow() const { return nullptr; }
    // Takes the object out of the registry: its handle is dead from now on.
    void Unregister();

private:
    std::uintptr_t id_;
    int type_;
};

// A fresh id, never handed out before (handles and native window ids).
std::uintptr_t NewObjectId();
Node* FindNode(const void* handle);
template <class T>
T* Find(const void* handle) {
    return dynamic_cast<T*>(FindNode(handle));
}
std::vector<Node*> AllNodes();
template <class H>
H HandleOf(const Node* node) {
    return node != nullptr ? reinterpret_cast<H>(node->id()) : nullptr;
}

// ---------------------------------------------------------------------------
// Text helpers

QString Q(std::string_view text);
QString Q(std::u16string_view text);
std::string U8(const QString& text);
QColor ColorOf(COLORREF color, unsigned char alpha);
COLORREF ColorRefOf(const QColor& color);
int QtAlignOf(int align);
// Writes a line to the debug file when it is on and keeps it as last error.
void Diagnose(const std::string& line);
void SetLastError(const std::string& error);

// ---------------------------------------------------------------------------
// Handler lists of windows and elements

class EventTarget {
public:
    bool AddHandler(int event, xc_event* record);
    bool RemoveHandler(int event, const xc_event* like);
    // Every registration whose handler belongs to object.
    void RemoveHandlersOf(const void* object);
    bool HasHandler(int event) const;
    // Runs the handlers in registration order until one sets handled.
    int DispatchWindow(std::uintptr_t self, int msg, WPARAM wparam, LPARAM lparam, bool* handled);
    int DispatchElement(std::uintptr_t self, int event, XcArg e2, XcArg e3, XcArg e4,
                        bool* handled);

protected:
    EventTarget() = default;
    ~EventTarget();

private:
    using List = std::vector<std::shared_ptr<xc_event>>;
    bool StillRegistered(int event, const xc_event* record) const;

    std::map<int, List> handlers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---------------------------------------------------------------------------
// Graphics objects

class ImageObj : public Node {
public:
    explicit ImageObj(QImage image);
    QImage image;
    bool adaptive = false;
    QMargins edges;
    int refs = 0;
};
// References held by elements, shapes and background managers, by id so a
// stray extra release can never leave them pointing at freed memory.
void HoldImage(std::uintptr_t id);
void DropImage(std::uintptr_t id);
ImageObj* ImageById(std::uintptr_t id);
// Nine-grid pictures keep their edges, others are scaled into the rectangle.
void DrawImage(QPainter& painter, const ImageObj& image, const QRect& target);

class FontObj : public Node {
public:
    FontObj(QFont font, std::string face, int size, int style);
    QFont font;
    std::string face;
    int size;
    int style;
    // With automatic destruction a font goes when its last user lets go.
    bool auto_destroy = true;
    int refs = 0;
};
FontObj* FontById(std::uintptr_t id);
void HoldFont(std::uintptr_t id);
void DropFont(std::uintptr_t id);
QFont DefaultFont();

class BkManagerObj : public Node {
public:
    explicit BkManagerObj(Node* owner);
    ~BkManagerObj() override;
    WindowWidget* OwnerWindow() const override;
    bool owned() const { return owner_ != nullptr; }

    struct Entry {
        enum Kind { kFill, kImage, kBorder } kind;
        int states;
        QColor color;
        int width = 0;
        std::uintptr_t image = 0;
    };
    void AddFill(int states, QColor color);
    void AddImage(int states, std::uintptr_t image);
    void AddBorder(int states, QColor color, int width);
    void Clear();
    int Count() const { return static_cast<int>(entries_.size()); }
    // Draws the entries for the state; false when none applied. Only what
    // touches dirty (empty: everything) needs drawing.
    bool Paint(QPainter& painter, const QRect& rect, int state, bool borders,
               const QRect& dirty = QRect()) const;
    // Whether Paint for the state covers the whole rectangle with opaque
    // colour, so that nothing beneath needs painting first.
    bool CoversOpaque(int state) const;

private:
    // The state bit whose entries apply to the state.
    int BitFor(int state) const;
    // The owner's opaqueness follows its entries.
    void Changed();

    Node* owner_;
    std::vector<Entry> entries_;
};

class DrawObj : public Node {
public:
    DrawObj(QPainter* painter, QRect rect);
    QPainter* painter;
    QRect rect;
    // The part the paint covers (all of rect unless told): drawing wholly
    // outside it would show nowhere.
    QRect dirty;
};

// ---------------------------------------------------------------------------
// Layouts

struct ItemSize {
    int width_type = XC_SIZE_AUTO;
    int width_value = 0;
    int height_type = XC_SIZE_AUTO;
    int height_value = 0;
};

class LayoutObj : public Node {
public:
    LayoutObj();
    ~LayoutObj() override;
    WindowWidget* OwnerWindow() const override;

    // The widget whose coordinates the items use: the host this layout (or
    // the outermost layout holding it) is bound to.
    QWidget* HostWidget() const;
    bool Add(Node* item);
    void Remove(Node* item);
    // Places the items inside rect (host coordinates).
    void Arrange(const QRect& rect);
    // Arranges again in the last rectangle (or the host's body when bound).
    void Rearrange();
    QSize ContentSize() const;
    // Moves item widgets under the host once the layout has one.
    void AdoptItems();

    QWidget* host = nullptr;  // set when bound to a window or element
    LayoutObj* parent = nullptr;
    std::vector<Node*> items;
    bool horizontal = true;
    QMargins padding;
    int spacing = 0;
    int align_h = XC_ALIGN_LEFT;
    int align_v = XC_ALIGN_TOP;
    bool visible = true;
    ItemSize size;
    QRect rect;
};

// Layouts bound to a host and to its elements, all the way down.
void AdjustHost(QWidget* host);
ItemSize* ItemSizeOf(Node* node);
bool ItemVisible(Node* node);

// ---------------------------------------------------------------------------
// Elements and shapes

class ItemWidget : public QWidget, public Node, public EventTarget {
public:
    ItemWidget(int type, QWidget* parent);
    ~ItemWidget() override;
    WindowWidget* OwnerWindow() const override;

    // Creates the widget under a window, element or layout handle.
    static QWidget* ParentWidgetOf(HXCGUI parent, LayoutObj** layout);
    void Place(LayoutObj* layout);
    // The element itself lets the mouse through to what lies below; the
    // elements inside it still take it.
    void SetMouseThrough(bool on);
    bool mouse_through() const { return mouse_through_; }

    virtual void SetText(const QString& text);
    const QString& text() const { return text_; }
    void SetFontId(std::uintptr_t id);
    std::uintptr_t font_id() const { return font_id_; }
    QFont EffectiveFont() const;
    virtual void FontChanged() {}
    virtual void SetTextColor(const QColor& color);
    const QColor& text_color() const { return text_color_; }
    void SetTextAlign(int align);
    void SetShown(bool shown);
    bool shown() const { return shown_; }
    BkManagerObj* bkm() const { return bkm_.get(); }
    // Normal / hover / pressed, plus checked and disabled bits.
    virtual int State() const;
    // Tells Qt whether the background alone covers the widget, so that a
    // redraw of it paints nothing beneath; after every change of the
    // background entries, the state or the paint handlers.
    void RefreshOpaque();
    // A state change that shows (hover, press, selection, enabled): the
    // opacity again, then a redraw. Public: list views call it on their rows.
    void StateChanged();
    bool IsElement() const;
    void BindLayout(LayoutObj* layout);
    LayoutObj* bound_layout() const { return bound_layout_; }

    LayoutObj* parent_layout = nullptr;
    ItemSize item_size;
    std::string id_name;
    std::intptr_t user_data = 0;
    bool bk_transparent = false;
    bool draw_border = true;
    bool draw_focus = true;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

    // What the kind draws over the background.
    virtual void PaintContent(QPainter& painter);
    // The look without background entries (button face, edit field).
    virtual void PaintDefaultLook(QPainter& painter);
    // Whether a press is taken (else it goes on to the window: dragging).
    virtual bool TakesPress() const;
    virtual void OnClicked() {}
    void PaintText(QPainter& painter, const QRect& rect) const;

    QString text_;
    QColor text_color_{0, 0, 0};
    int align_ = XC_TEXT_ALIGN_LEFT | XC_TEXT_ALIGN_TOP;
    std::uintptr_t font_id_ = 0;
    bool hover_ = false;
    bool pressed_ = false;
    bool shown_ = true;

private:
    void ApplyMouseThrough(const QObject* leaving = nullptr);

    bool mouse_through_ = false;
    std::unique_ptr<BkManagerObj> bkm_;
    LayoutObj* bound_layout_ = nullptr;  // owned
};

class ElementWidget : public ItemWidget {
public:
    explicit ElementWidget(QWidget* parent) : ItemWidget(XC_ELE, parent) {}
};

class ButtonWidget : public ItemWidget {
public:
    explicit ButtonWidget(QWidget* parent);
    int State() const override;
    void SetChecked(bool checked);

    int kind = XC_BUTTON_NORMAL;
    bool checked = false;
    int group = 0;
    // "minimize" or "close": what a click also does to the window.
    std::string action;

protected:
    void PaintContent(QPainter& painter) override;
    void PaintDefaultLook(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void OnClicked() override;
};

class RichEditWidget : public ItemWidget {
public:
    explicit RichEditWidget(QWidget* parent);
    void SetText(const QString& text) override;
    QString CurrentText() const;
    void SetTextColor(const QColor& color) override;
    void FontChanged() override;
    void SetPlaceholder(const QString& text);
    void SetPlaceholderColor(const QColor& color);
    void SetPassword(bool on);
    void SetReadOnly(bool on);
    void SetMultiLine(bool on);
    void SetCaretColor(const QColor& color);
    void SetRowHeight(int height);
    void SetAutoSelectAll(bool on) { auto_select_all_ = on; }
    void SetChangeEvent(bool on) { change_event_ = on; }
    void SelectAll();
    void CancelSelect();
    QString SelectedText() const;
    QWidget* editor() const;

protected:
    // The editor inside draws the text.
    void PaintContent(QPainter&) override {}
    void PaintDefaultLook(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildEditor(bool multi_line, const QString& text);
    void ApplyLook();
    void TextChanged();
    QRect EditorRect() const;
    void PaintCaret();

    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    QString placeholder_;
    QColor placeholder_color_{160, 160, 160};
    QColor caret_color_;  // invalid: the text colour
    int row_height_ = 0;  // 0: the whole field
    bool password_ = false;
    bool read_only_ = false;
    bool auto_select_all_ = false;
    bool change_event_ = false;
};

class ProgressWidget : public ItemWidget {
public:
    explicit ProgressWidget(QWidget* parent);
    ~ProgressWidget() override;
    void SetPos(int pos);

    int range = 100;
    int pos = 0;
    int space_left = 0;
    int space_right = 0;
    QColor load_color{246, 156, 13};
    std::uintptr_t load_image = 0;

protected:
    void PaintContent(QPainter& painter) override;
    void PaintDefaultLook(QPainter& painter) override;
};

class ShapeTextWidget : public ItemWidget {
public:
    explicit ShapeTextWidget(QWidget* parent);

protected:
    void PaintContent(QPainter& painter) override;
};

class ShapePicWidget : public ItemWidget {
public:
    explicit ShapePicWidget(QWidget* parent);
    ~ShapePicWidget() override;
    void SetImage(std::uintptr_t image);
    std::uintptr_t image() const { return image_; }

protected:
    void PaintContent(QPainter& painter) override;

private:
    std::uintptr_t image_ = 0;
};

// ---------------------------------------------------------------------------
// Windows

// A message posted to a window from any thread.
class MessageEvent : public QEvent {
public:
    static QEvent::Type Kind();
    MessageEvent(int msg, WPARAM wparam, LPARAM lparam, std::function<void()> release);
    ~MessageEvent() override;
    int msg;
    WPARAM wparam;
    LPARAM lparam;
    bool delivered = false;

private:
    std::function<void()> release_;
};

struct ModalRun {
    QEventLoop* loop = nullptr;
    int code = 0;
};

class WindowWidget : public QWidget, public Node, public EventTarget {
public:
    WindowWidget(QWidget* owner, int style);
    ~WindowWidget() override;
    WindowWidget* OwnerWindow() const override { return const_cast<WindowWidget*>(this); }

    HWND native() const { return reinterpret_cast<HWND>(native_id_); }
    std::uintptr_t native_id() const { return native_id_; }
    bool closed() const { return closed_; }
    void Close();
    QRect Body() const;
    BkManagerObj* bkm() const { return bkm_.get(); }
    void BindLayout(LayoutObj* layout);
    LayoutObj* bound_layout() const { return bound_layout_; }
    bool SetTimer(unsigned id, unsigned period_ms);
    bool KillTimer(unsigned id);
    void SetTranslucent(bool on);
    // As ItemWidget::RefreshOpaque: after a change of the background
    // entries, draw_bk or the transparency.
    void RefreshOpaque();
    // Show and hide without telling the handlers (re-showing for a modal run).
    bool quiet = false;

    bool main = false;
    bool drag_window = true;
    bool drag_border = false;
    bool draw_bk = true;
    int transparent_type = 0;
    QMargins border;
    std::string title;
    std::map<std::string, std::intptr_t> props;
    std::map<std::string, std::uintptr_t> names;
    ModalRun* modal = nullptr;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::uintptr_t native_id_;
    bool closed_ = false;
    std::unique_ptr<BkManagerObj> bkm_;
    LayoutObj* bound_layout_ = nullptr;  // owned
    std::map<unsigned, int> timers_;     // toolkit id -> Qt timer id
    bool dragging_ = false;
    QPoint drag_offset_;
};

WindowWidget* WindowOf(const void* handle);
// Any thread: posting table of open windows by window and native id.
bool PostToWindow(std::uintptr_t id, int msg, WPARAM wparam, LPARAM lparam,
                  std::function<void()> release);
void AddPostTarget(WindowWidget* window);
void RemovePostTarget(WindowWidget* window);
std::vector<WindowWidget*> OpenWindows();
void MainWindowClosed();

// ---------------------------------------------------------------------------
// Resources named in resource files

struct Resources {
    std::map<std::string, QColor> colors;
    std::map<std::string, std::uintptr_t> fonts;
    std::map<std::string, std::uintptr_t> images;
    std::map<int, std::uintptr_t> icons;
    std::map<int, std::uintptr_t> layout_fonts;
};
Resources& GlobalResources();

HIMAGE LoadImageFile(const std::string& path);

}  // namespace orvane::xc

// ---------------------------------------------------------------------------
// Menus, tray icons and the accessibility bus (menu.cpp, tray.cpp,
// accessibility.cpp).

namespace orvane::xc {

// Installs the accessible interfaces of the toolkit's widgets (once).
void InstallAccessibility();
// The widget's accessible name moved (its text or set name changed).
void AccessibleNameChanged(QWidget* widget);
// The toolkit's own widgets (elements, windows, menu rows): the only ones
// the accessibility factory looks into. Each registers once it is complete
// and unregisters as it goes.
void RegisterToolkitWidget(const QObject* widget);
void UnregisterToolkitWidget(const QObject* widget);
// Drops an interface the bus made for the widget while it was still being
// built (its kind not known yet), so the right one is made next time.
void RefreshAccessibleInterface(QWidget* widget);
// Gives the editor inside a rich edit the element's name and description.
void SyncEditorAccessibility(RichEditWidget* edit);
// The window's tray icons go with it.
void RemoveTrayIconsOf(WindowWidget* window);

}  // namespace orvane::xc
