// Elements (plain, button, rich edit, progress bar) and shapes (text,
// picture): child widgets of a window that draw their background layers,
// their content and report mouse and change events.
#include <QAccessible>
#include <QChildEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>

#include "framework/xcgui/internal.h"

namespace orvane::xc {
namespace {

// Turns Qt's button and modifier state into the XC_MK_ flags given to mouse handlers; the middle
// button and Alt are dropped. For example, left held with Ctrl gives XC_MK_LBUTTON |
// XC_MK_CONTROL.
int MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    int flags = 0;
    if (buttons & Qt::LeftButton) flags |= XC_MK_LBUTTON;
    if (buttons & Qt::RightButton) flags |= XC_MK_RBUTTON;
    if (modifiers & Qt::ShiftModifier) flags |= XC_MK_SHIFT;
    if (modifiers & Qt::ControlModifier) flags |= XC_MK_CONTROL;
    return flags;
}

// Only these four kinds count as elements that take mouse input and receive element events; every
// other type, such as the text and picture shapes, is treated as a shape.
bool IsElementType(int type) {
    return type == XC_ELE || type == XC_BUTTON || type == XC_RICHEDIT || type == XC_PROGRESSBAR;
}

// Colours of the built-in look. PaintDefaultLook picks a face by state, and kFaceBorder also
// outlines a rich edit that has no focus.
const QColor kFaceNormal(225, 225, 225);
const QColor kFaceHover(229, 241, 251);
const QColor kFacePressed(204, 228, 247);
const QColor kFaceDisabled(204, 204, 204);
const QColor kFaceBorder(173, 173, 173);

}  // namespace

// ---------------------------------------------------------------------------

ItemWidget::ItemWidget(int type, QWidget* parent)
    : QWidget(parent), Node(type), bkm_(std::make_unique<BkManagerObj>(this)) {
    // Items start without keyboard focus; XEle_EnableFocus turns it on per element.
    setFocusPolicy(Qt::NoFocus);
    // Shapes let every mouse event through to what lies beneath them; only elements keep mouse
    // input.
    if (!IsElementType(type)) setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a parent (a box not yet bound) it waits hidden for one.
    if (parent != nullptr) show();
    RegisterToolkitWidget(this);
    // Showing it announced it on the accessibility bus before the kind's
    // own constructor ran: look again once it is complete.
    if (QAccessible::isActive()) {
        // Queued so the refresh runs from the event loop, after the derived kind's constructor has
        // finished.
        QMetaObject::invokeMethod(
            this, [this] { RefreshAccessibleInterface(this); }, Qt::QueuedConnection);
    }
}

// Drops the font reference and leaves the parent box so it keeps no pointer to this item. It also
// deletes the layout bound to this item, which the item owns.
ItemWidget::~ItemWidget() {
    UnregisterToolkitWidget(this);
    DropFont(font_id_);
    if (parent_layout != nullptr) parent_layout->Remove(this);
    delete bound_layout_;
}

// Null for an item with no parent widget, which would be its own window, or when the top-level
// widget is not a WindowWidget.
WindowWidget* ItemWidget::OwnerWindow() const {
    return parentWidget() != nullptr ? dynamic_cast<WindowWidget*>(window()) : nullptr;
}

// Resolves a parent handle to the widget a new item lives in. A window or item hosts it directly;
// a layout box gives its host widget and is also reported through layout so the item can join it.
// An unknown handle gives null with layout null; a box not yet bound may give a null host with
// layout set.
QWidget* ItemWidget::ParentWidgetOf(HXCGUI parent, LayoutObj** layout) {
    *layout = nullptr;
    Node* node = FindNode(parent);
    if (auto* window = dynamic_cast<WindowWidget*>(node)) return window;
    if (auto* item = dynamic_cast<ItemWidget*>(node)) return item;
    if (auto* box = dynamic_cast<LayoutObj*>(node)) {
        *layout = box;
        return box->HostWidget();
    }
    return nullptr;
}

// Items created outside a box get no box to join, and their place is just the geometry Create set.
void ItemWidget::Place(LayoutObj* layout) {
    if (layout != nullptr) layout->Add(this);
}

bool ItemWidget::IsElement() const { return IsElementType(type()); }

// Unlike RichEditWidget::SetText, this compares first, so setting identical text repaints nothing
// and raises no accessibility change.
void ItemWidget::SetText(const QString& text) {
    // The same text again draws nothing new.
    if (text == text_) return;
    text_ = text;
    update();
    // The text is the accessible name unless one was set.
    AccessibleNameChanged(this);
}

// Takes the new font reference before dropping the old one. An id that names no font is stored as
// 0, so EffectiveFont falls back to DefaultFont.
void ItemWidget::SetFontId(std::uintptr_t id) {
    if (id == font_id_) return;
    HoldFont(id);
    DropFont(font_id_);
    font_id_ = FontById(id) != nullptr ? id : 0;
    FontChanged();
    update();
}

QFont ItemWidget::EffectiveFont() const {
    if (FontObj* font = FontById(font_id_)) return font->font;
    return DefaultFont();
}

void ItemWidget::SetTextColor(const QColor& color) {
    text_color_ = color;
    update();
}

void ItemWidget::SetTextAlign(int align) {
    align_ = align;
    update();
}

// The widget is visible only if it asks to be and every enclosing layout box is visible; shown
// true inside a hidden box stays hidden. shown_ keeps the request either way, and without a parent
// widget only the flag changes.
void ItemWidget::SetShown(bool shown) {
    shown_ = shown;
    bool boxes_shown = true;
    for (LayoutObj* at = parent_layout; at != nullptr; at = at->parent) boxes_shown &= at->visible;
    if (parentWidget() != nullptr) setVisible(shown && boxes_shown);
}

// Pressed wins over hover, and disabled is ORed on top, so a hovered disabled item reports
// XC_STATE_HOVER | XC_STATE_DISABLED.
int ItemWidget::State() const {
    int state = pressed_ ? XC_STATE_PRESSED : hover_ ? XC_STATE_HOVER : XC_STATE_NORMAL;
    if (!isEnabled()) state |= XC_STATE_DISABLED;
    return state;
}

// Lets Qt skip painting behind the item only when no paint handler is set and the background
// layers for the current state cover it fully. The layers can differ by state, so every state
// change recomputes this.
void ItemWidget::RefreshOpaque() {
    // A paint handler may draw anything, or nothing, instead.
    const bool opaque = !HasHandler(XE_PAINT) && bkm_->CoversOpaque(State());
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }
}

// Each change of hover, press, check or enabled state comes through here, so the opaque flag
// always matches the state about to be painted.
void ItemWidget::StateChanged() {
    RefreshOpaque();
    update();
}

// The item takes ownership of the box: it deletes any previously bound box, becomes the new box's
// host and lets it adopt its items. layout must not be null. Binding the same box again returns
// early, which keeps it from deleting itself.
void ItemWidget::BindLayout(LayoutObj* layout) {
    if (bound_layout_ == layout) return;
    delete bound_layout_;
    bound_layout_ = layout;
    layout->host = this;
    layout->AdoptItems();
}

// Empty text draws nothing. With XC_TEXT_ALIGN_ELLIPSIS the text is cut at the right to the area's
// width with an ellipsis, and the other align bits go through QtAlignOf.
void ItemWidget::PaintText(QPainter& painter, const QRect& area) const {
    if (text_.isEmpty()) return;
    painter.setFont(EffectiveFont());
    painter.setPen(text_color_);
    QString shown_text = text_;
    if (align_ & XC_TEXT_ALIGN_ELLIPSIS) {
        shown_text = QFontMetrics(EffectiveFont()).elidedText(text_, Qt::ElideRight, area.width());
    }
    painter.drawText(area, QtAlignOf(align_), shown_text);
}

// Paint order: an element's XE_PAINT handler first, and if it reports handled nothing else is
// drawn. Otherwise come the background layers, then the default look when no layer drew and the
// background is not transparent, then the content, then the focus rectangle.
void ItemWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (IsElement() && HasHandler(XE_PAINT)) {
        // The drawing lives on the stack only for the dispatch, and handlers reach it through its
        // id. dirty carries the exposed rectangle so drawing calls can skip parts outside it.
        DrawObj draw(&painter, rect());
        draw.dirty = event->rect();
        bool handled = false;
        DispatchElement(id(), XE_PAINT, static_cast<XcArg>(id()), static_cast<XcArg>(draw.id()), 0,
                        &handled);
        if (handled) return;
    }
    const bool drew = bkm_->Paint(painter, rect(), State(), draw_border, event->rect());
    if (!drew && !bk_transparent) PaintDefaultLook(painter);
    PaintContent(painter);
    if (draw_focus && hasFocus()) {
        painter.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The dotted frame sits one pixel inside the edge; on a 100×30 item it runs from (1,1) to
        // (98,28).
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void ItemWidget::PaintContent(QPainter& painter) { PaintText(painter, rect()); }

void ItemWidget::PaintDefaultLook(QPainter&) {}

// A bound box is re-arranged over the whole item on every resize.
void ItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bound_layout_ != nullptr) bound_layout_->Arrange(rect());
}

// Hover is tracked for shapes too so they repaint; only elements get XE_MOUSESTAY, with the entry
// point in item coordinates as the third argument.
void ItemWidget::enterEvent(QEnterEvent* event) {
    hover_ = true;
    StateChanged();
    if (!IsElement()) return;
    POINT point{static_cast<int>(event->position().x()), static_cast<int>(event->position().y())};
    bool handled = false;
    DispatchElement(id(), XE_MOUSESTAY, static_cast<XcArg>(id()),
                    MouseFlags(event->buttons(), event->modifiers()),
                    reinterpret_cast<XcArg>(&point), &handled);
}

void ItemWidget::leaveEvent(QEvent*) {
    hover_ = false;
    StateChanged();
    if (!IsElement()) return;
    // The cursor is mapped into the item's coordinates at leave time, so the point usually lies
    // outside the item.
    const QPoint at = mapFromGlobal(QCursor::pos());
    POINT point{at.x(), at.y()};
    bool handled = false;
    DispatchElement(id(), XE_MOUSELEAVE, static_cast<XcArg>(id()), 0,
                    reinterpret_cast<XcArg>(&point), &handled);
}

// The item keeps a left press only when it is an element, not mouse-through, and has an
// XE_LBUTTONUP handler; otherwise the press is ignored and travels to the parent.
bool ItemWidget::TakesPress() const {
    return IsElement() && !mouse_through_ && HasHandler(XE_LBUTTONUP);
}

void ItemWidget::SetMouseThrough(bool on) {
    mouse_through_ = on;
    ApplyMouseThrough();
}

// Qt's attribute would make everything inside the element deaf too, so an
// element with children only passes on what lands on itself.
void ItemWidget::ApplyMouseThrough(const QObject* leaving) {
    // A child being removed still shows up in children() while its removal event is handled, so it
    // is passed in and skipped here.
    bool has_children = false;
    for (const QObject* child : children()) {
        if (child != leaving && child->isWidgetType()) {
            has_children = true;
            break;
        }
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, mouse_through_ && !has_children);
}

// Child changes matter only while mouse-through is on, since adding or losing the last child
// widget flips the transparency attribute.
void ItemWidget::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (!mouse_through_) return;
    if (event->added()) ApplyMouseThrough();
    if (event->removed()) ApplyMouseThrough(event->child());
}

void ItemWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !TakesPress()) {
        // On to the parent and finally the window, which drags itself.
        event->ignore();
        return;
    }
    // Only a press taken here sets pressed_, and the matching release checks it, so a release
    // without a press here is passed on.
    pressed_ = true;
    StateChanged();
    event->accept();
}

void ItemWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    // pressed_ is cleared and the look refreshed before the handler runs, so the handler sees the
    // released state.
    pressed_ = false;
    StateChanged();
    // Whether the release landed inside is taken before dispatch; a release dragged outside the
    // item raises XE_LBUTTONUP but no click.
    const bool inside = rect().contains(event->position().toPoint());
    POINT point{static_cast<int>(event->position().x()), static_cast<int>(event->position().y())};
    QPointer<ItemWidget> self(this);
    bool handled = false;
    // Here the flags come first and the point second, unlike XE_MOUSESTAY, which passes the id,
    // then flags, then point.
    DispatchElement(id(), XE_LBUTTONUP, MouseFlags(event->buttons(), event->modifiers()),
                    reinterpret_cast<XcArg>(&point), 0, &handled);
    // A handler may delete the element; the guard stops OnClicked running on a freed object.
    if (self.isNull()) return;
    if (inside && isEnabled()) OnClicked();
}

void ItemWidget::changeEvent(QEvent* event) {
    // Enabling or disabling changes the XC_STATE_DISABLED bit, so opacity and look are refreshed.
    if (event->type() == QEvent::EnabledChange) {
        StateChanged();
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------

ButtonWidget::ButtonWidget(QWidget* parent) : ItemWidget(XC_BUTTON, parent) {
    align_ = XC_TEXT_ALIGN_CENTER | XC_TEXT_ALIGN_VCENTER;
}

// Adds XC_STATE_CHECKED so background layers can differ for checked buttons.
int ButtonWidget::State() const {
    int state = ItemWidget::State();
    if (checked) state |= XC_STATE_CHECKED;
    return state;
}

// Turning a radio button on unchecks every other checked radio button with the same group in the
// same owner window. A button outside a WindowWidget unchecks nothing. The others are changed
// directly, so they raise no XE_BNCLICK.
void ButtonWidget::SetChecked(bool on) {
    checked = on;
    RefreshOpaque();
    if (on && kind == XC_BUTTON_RADIO) {
        if (WindowWidget* owner = OwnerWindow()) {
            // Our widget classes carry no meta-object of their own, so the
            // search is by QWidget and the kind is told by dynamic_cast.
            for (QWidget* child : owner->findChildren<QWidget*>()) {
                auto* other = dynamic_cast<ButtonWidget*>(child);
                if (other == nullptr) continue;
                if (other != this && other->kind == XC_BUTTON_RADIO && other->group == group &&
                    other->OwnerWindow() == owner && other->checked) {
                    // Set directly rather than through SetChecked, so unchecking does not start
                    // another search of the window.
                    other->checked = false;
                    other->StateChanged();
                }
            }
        }
    }
    update();
}

// A check box toggles, a radio button only turns on, a normal button keeps its state. XE_BNCLICK
// follows; when no handler reports handled, an action of "minimize" or "close" is carried out on
// the owner window.
void ButtonWidget::OnClicked() {
    if (kind == XC_BUTTON_CHECK) {
        SetChecked(!checked);
    } else if (kind == XC_BUTTON_RADIO) {
        SetChecked(true);
    }
    QPointer<ButtonWidget> self(this);
    bool handled = false;
    DispatchElement(id(), XE_BNCLICK, static_cast<XcArg>(id()), 0, 0, &handled);
    // Stop when a handler deleted the button or took the click itself.
    if (self.isNull() || handled) return;
    WindowWidget* owner = OwnerWindow();
    if (owner == nullptr) return;
    if (action == "minimize") {
        owner->showMinimized();
    } else if (action == "close") {
        owner->Close();
    }
}

// Disabled takes precedence over pressed, pressed over hover. Only normal buttons get a face;
// check and radio buttons draw nothing here and rely on the mark drawn in PaintContent.
void ButtonWidget::PaintDefaultLook(QPainter& painter) {
    const int state = State();
    QColor face = kFaceNormal;
    if (state & XC_STATE_DISABLED) {
        face = kFaceDisabled;
    } else if (state & XC_STATE_PRESSED) {
        face = kFacePressed;
    } else if (state & XC_STATE_HOVER) {
        face = kFaceHover;
    }
    if (kind == XC_BUTTON_NORMAL) {
        painter.fillRect(rect(), face);
        if (draw_border) {
            painter.setPen(kFaceBorder);
            painter.setBrush(Qt::NoBrush);
            // Shrinking by one pixel keeps the one-pixel outline inside the item.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }
}

void ButtonWidget::PaintContent(QPainter& painter) {
    // Normal buttons, and check or radio buttons with background layers or a transparent
    // background, show only their text.
    if (kind == XC_BUTTON_NORMAL || bkm()->Count() > 0 || bk_transparent) {
        PaintText(painter, rect());
        return;
    }
    // A check box or radio button without pictures of its own.
    const int box = 13;
    // A 13-pixel box two pixels from the left, centred vertically; a height of 25 puts its top at
    // 6.
    const QRect mark(2, (height() - box) / 2, box, box);
    painter.save();
    // Only the round mark is smoothed; the square stays pixel-sharp.
    painter.setRenderHint(QPainter::Antialiasing, kind == XC_BUTTON_RADIO);
    painter.setPen(QColor(80, 80, 80));
    painter.setBrush(Qt::white);
    if (kind == XC_BUTTON_RADIO) {
        painter.drawEllipse(mark);
    } else {
        painter.drawRect(mark);
    }
    if (checked) {
        painter.setBrush(QColor(40, 40, 40));
        painter.setPen(Qt::NoPen);
        // The checked dot is the box shrunk by three pixels on each side, 7×7 here.
        const QRect dot = mark.adjusted(3, 3, -3, -3);
        if (kind == XC_BUTTON_RADIO) {
            painter.drawEllipse(dot);
        } else {
            painter.drawRect(dot);
        }
    }
    painter.restore();
    // Text starts box + 6 = 19 pixels in, past the mark.
    PaintText(painter, rect().adjusted(box + 6, 0, 0, 0));
}

// ---------------------------------------------------------------------------

RichEditWidget::RichEditWidget(QWidget* parent) : ItemWidget(XC_RICHEDIT, parent) {
    align_ = XC_TEXT_ALIGN_LEFT | XC_TEXT_ALIGN_VCENTER;
    // Every rich edit starts as a single-line editor with empty text.
    BuildEditor(false, QString());
}

// After BuildEditor exactly one of line_ and multi_ is set, and this returns whichever it is.
QWidget* RichEditWidget::editor() const {
    if (line_ != nullptr) return line_;
    return multi_;
}

// Builds the new editor before deleting the old one, so the caller can pass the old text and focus
// can be carried over. had_focus is read before the deletion. The event filter is installed on
// each new editor for caret painting and focus handling.
void RichEditWidget::BuildEditor(bool multi_line, const QString& text) {
    QWidget* old = editor();
    const bool had_focus = old != nullptr && old->hasFocus();
    if (multi_line) {
        multi_ = new QPlainTextEdit(this);
        multi_->setFrameShape(QFrame::NoFrame);
        multi_->setPlainText(text);
        QObject::connect(multi_, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
        line_ = nullptr;
    } else {
        line_ = new QLineEdit(this);
        line_->setFrame(false);
        line_->setText(text);
        QObject::connect(line_, &QLineEdit::textChanged, this, [this] { TextChanged(); });
        multi_ = nullptr;
    }
    // In the constructor old is still null.
    delete old;
    QWidget* now = editor();
    now->installEventFilter(this);
    ApplyLook();
    now->setGeometry(EditorRect());
    now->show();
    if (had_focus) now->setFocus();
    SyncEditorAccessibility(this);
}

// Editor backgrounds are made transparent so the item's own layers and default look show through.
// Placeholder and read-only apply to both modes, while echo mode and alignment apply only to the
// single-line editor.
void RichEditWidget::ApplyLook() {
    QWidget* now = editor();
    if (now == nullptr) return;
    now->setAttribute(Qt::WA_TranslucentBackground);
    now->setAutoFillBackground(false);
    now->setFont(EffectiveFont());
    QPalette palette = now->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, text_color_);
    palette.setColor(QPalette::PlaceholderText, placeholder_color_);
    now->setPalette(palette);
    if (line_ != nullptr) {
        line_->setPlaceholderText(placeholder_);
        line_->setEchoMode(password_ ? QLineEdit::Password : QLineEdit::Normal);
        line_->setReadOnly(read_only_);
        line_->setAlignment(static_cast<Qt::Alignment>(QtAlignOf(align_)));
    } else {
        multi_->setPlaceholderText(placeholder_);
        multi_->setReadOnly(read_only_);
        multi_->viewport()->setAutoFillBackground(false);
    }
}

void RichEditWidget::TextChanged() {
    // Both editors' textChanged signals also fire for text set from code, so with change events
    // on, SetText raises XE_RICHEDIT_CHANGE as well.
    if (!change_event_) return;
    bool handled = false;
    DispatchElement(id(), XE_RICHEDIT_CHANGE, static_cast<XcArg>(id()), 0, 0, &handled);
}

// text_ is set but not used for reading: CurrentText and XEle_GetText ask the live editor. There
// is no same-text check here.
void RichEditWidget::SetText(const QString& text) {
    text_ = text;
    if (line_ != nullptr) {
        line_->setText(text);
    } else {
        multi_->setPlainText(text);
    }
}

QString RichEditWidget::CurrentText() const {
    return line_ != nullptr ? line_->text() : multi_->toPlainText();
}

void RichEditWidget::SetTextColor(const QColor& color) {
    text_color_ = color;
    ApplyLook();
}

void RichEditWidget::FontChanged() { ApplyLook(); }

void RichEditWidget::SetPlaceholder(const QString& text) {
    placeholder_ = text;
    ApplyLook();
    // The hint names the field on the accessibility bus.
    SyncEditorAccessibility(this);
}

void RichEditWidget::SetPlaceholderColor(const QColor& color) {
    placeholder_color_ = color;
    ApplyLook();
}

// Turning the mask on rebuilds a multi-line field as a single line, keeping its current text.
void RichEditWidget::SetPassword(bool on) {
    password_ = on;
    // A masked field is always a single line.
    if (on && multi_ != nullptr) BuildEditor(false, CurrentText());
    ApplyLook();
}

void RichEditWidget::SetReadOnly(bool on) {
    read_only_ = on;
    ApplyLook();
}

void RichEditWidget::SetMultiLine(bool on) {
    // Multi-line is refused while masked, and asking for the current mode does nothing.
    if (on && password_) return;
    if (on == (multi_ != nullptr)) return;
    BuildEditor(on, CurrentText());
}

void RichEditWidget::SetCaretColor(const QColor& color) {
    caret_color_ = color;
    // Only a repaint is needed, since the colour is used when the line edit paints.
    if (QWidget* now = editor()) now->update();
}

void RichEditWidget::SetRowHeight(int height) {
    // A negative height becomes 0, which lets the editor fill the field.
    row_height_ = std::max(0, height);
    if (QWidget* now = editor()) now->setGeometry(EditorRect());
}

// The editor sits 3 pixels in from the sides and 1 from top and bottom. With height 40 and row
// height 20, the whole area is 38 high and the line gets y 10 and height 20; multi-line, a row
// height of 0, or a row height of 38 or more gets the whole area.
QRect RichEditWidget::EditorRect() const {
    const QRect whole = rect().adjusted(3, 1, -3, -1);
    // A single line sits in a row of its own height, centred in the field.
    if (line_ == nullptr || row_height_ <= 0 || row_height_ >= whole.height()) return whole;
    return QRect(whole.x(), (height() - row_height_) / 2, whole.width(), row_height_);
}

// Nothing is drawn without a set colour or focus, or when the field is read-only or has a
// selection.
void RichEditWidget::PaintCaret() {
    // The line edit draws its caret in the text colour; a caret of another
    // colour is drawn over it, steady while the field has the focus.
    if (line_ == nullptr || !caret_color_.isValid() || !line_->hasFocus() || line_->isReadOnly() ||
        line_->hasSelectedText()) {
        return;
    }
    const QRect cursor = line_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    if (!cursor.isValid()) return;
    QPainter painter(line_);
    // A one-pixel bar at the centre of the cursor rectangle, as tall as it.
    painter.fillRect(QRect(cursor.center().x(), cursor.top(), 1, cursor.height()), caret_color_);
}

void RichEditWidget::SelectAll() {
    if (line_ != nullptr) {
        line_->selectAll();
    } else {
        multi_->selectAll();
    }
}

void RichEditWidget::CancelSelect() {
    if (line_ != nullptr) {
        line_->deselect();
        return;
    }
    // The cursor is copied, cleared and set back, because a copied QTextCursor does not change the
    // editor until set.
    QTextCursor cursor = multi_->textCursor();
    cursor.clearSelection();
    multi_->setTextCursor(cursor);
}

QString RichEditWidget::SelectedText() const {
    if (line_ != nullptr) return line_->selectedText();
    // QTextCursor::selectedText marks line breaks with U+2029 paragraph separators rather than
    // newlines.
    return multi_->textCursor().selectedText();
}

void RichEditWidget::PaintDefaultLook(QPainter& painter) {
    // White while enabled, light grey while disabled.
    painter.fillRect(rect(), isEnabled() ? Qt::white : QColor(240, 240, 240));
    if (draw_border) {
        // The border turns blue while the item or its editor has the focus; focus changes reach
        // here through the update in eventFilter.
        painter.setPen(hasFocus() || editor()->hasFocus() ? QColor(0, 120, 215) : kFaceBorder);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void RichEditWidget::resizeEvent(QResizeEvent* event) {
    ItemWidget::resizeEvent(event);
    // The editor is re-placed after the base class has re-arranged any bound box.
    if (QWidget* now = editor()) now->setGeometry(EditorRect());
}

bool RichEditWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor()) {
        // The paint event is handed straight to the line edit's own handler, the caret is drawn on
        // top, and true stops Qt delivering the event a second time.
        if (event->type() == QEvent::Paint && watched == line_ && caret_color_.isValid()) {
            // The editor paints first, the caret goes on top.
            static_cast<QObject*>(line_)->event(event);
            PaintCaret();
            return true;
        }
        if (event->type() == QEvent::FocusIn && auto_select_all_) {
            // After the click that gave the focus has placed the caret.
            QMetaObject::invokeMethod(
                this,
                [self = QPointer<RichEditWidget>(this)] {
                    if (self) self->SelectAll();
                },
                Qt::QueuedConnection);
        }
        // Repaints the item so its border colour follows the editor's focus.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    }
    return ItemWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

ProgressWidget::ProgressWidget(QWidget* parent) : ItemWidget(XC_PROGRESSBAR, parent) {
    align_ = XC_TEXT_ALIGN_CENTER | XC_TEXT_ALIGN_VCENTER;
}

// Drops the reference taken by XProgBar_SetImageLoad.
ProgressWidget::~ProgressWidget() { DropImage(load_image); }

void ProgressWidget::SetPos(int value) {
    // Clamped to 0 through range, with a negative range counted as 0. An unchanged value returns
    // early and raises no XE_PROGRESSBAR_CHANGE.
    value = std::clamp(value, 0, std::max(0, range));
    if (value == pos) return;
    pos = value;
    update();
    bool handled = false;
    DispatchElement(id(), XE_PROGRESSBAR_CHANGE, static_cast<XcArg>(id()), pos, 0, &handled);
}

void ProgressWidget::PaintDefaultLook(QPainter& painter) {
    painter.fillRect(rect(), QColor(220, 220, 220));
}

void ProgressWidget::PaintContent(QPainter& painter) {
    // The margins narrow only the bar's track; the text is still drawn over the whole item.
    const QRect track = rect().adjusted(space_left, 0, -space_right, 0);
    if (range > 0 && pos > 0 && track.width() > 0) {
        // Computed in 64 bits so width × pos cannot overflow. A 200-pixel track at pos 30 of range
        // 120 fills 50 pixels.
        const int filled = static_cast<int>(static_cast<long long>(track.width()) * pos / range);
        const QRect bar(track.left(), track.top(), filled, track.height());
        if (ImageObj* image = ImageById(load_image)) {
            DrawImage(painter, *image, bar);
        } else {
            painter.fillRect(bar, load_color);
        }
    }
    PaintText(painter, rect());
}

// ---------------------------------------------------------------------------

ShapeTextWidget::ShapeTextWidget(QWidget* parent) : ItemWidget(XC_SHAPE_TEXT, parent) {}

void ShapeTextWidget::PaintContent(QPainter& painter) { PaintText(painter, rect()); }

ShapePicWidget::ShapePicWidget(QWidget* parent) : ItemWidget(XC_SHAPE_PICTURE, parent) {}

// Drops the reference SetImage holds.
ShapePicWidget::~ShapePicWidget() { DropImage(image_); }

void ShapePicWidget::SetImage(std::uintptr_t image) {
    if (image == image_) return;
    // Take the new reference first: the old and new may share a last holder.
    HoldImage(image);
    const std::uintptr_t old = image_;
    // An id that names no image is stored as 0, so nothing is drawn.
    image_ = ImageById(image) != nullptr ? image : 0;
    DropImage(old);
    update();
}

void ShapePicWidget::PaintContent(QPainter& painter) {
    // The picture is drawn over the whole item.
    if (ImageObj* image = ImageById(image_)) DrawImage(painter, *image, rect());
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

// Fails only when the parent handle resolves to nothing. A box with no host still gets the item,
// left unparented and hidden, and added to the box. Negative sizes become 0.
template <class W>
W* Create(int x, int y, int width, int height, HXCGUI parent) {
    LayoutObj* layout = nullptr;
    QWidget* host = ItemWidget::ParentWidgetOf(parent, &layout);
    if (host == nullptr && layout == nullptr) return nullptr;
    auto* widget = new W(host);
    widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
    widget->Place(layout);
    return widget;
}

// Accepts only the four element kinds, so XEle_ calls ignore shapes, while Shape accepts only the
// rest.
ItemWidget* Element(HELE element) {
    auto* item = Find<ItemWidget>(element);
    return item != nullptr && item->IsElement() ? item : nullptr;
}

ItemWidget* Shape(HXCGUI shape) {
    auto* item = Find<ItemWidget>(shape);
    return item != nullptr && !item->IsElement() ? item : nullptr;
}

// Right and bottom are exclusive, left + width rather than QRect::right(). x 10 with width 50
// gives right 60.
RECT RectOf(const QRect& rect) {
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// Inverse of RectOf: right minus left is the width.
QRect QRectOf(const RECT* rect) {
    return QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements

HELE XEle_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HELE>(Create<ElementWidget>(x, y, width, height, parent));
}

// Every registered node that is this item or inside it is unregistered at once, so their handles
// stop resolving. The widgets are hidden now and deleted later from the event loop.
void XEle_Destroy(HELE element) {
    ItemWidget* item = Element(element);
    if (item == nullptr) return;
    if (item->parent_layout != nullptr) item->parent_layout->Remove(item);
    for (Node* node : AllNodes()) {
        auto* widget = dynamic_cast<QWidget*>(node);
        if (widget != nullptr && (widget == item || item->isAncestorOf(widget))) node->Unregister();
    }
    item->Unregister();
    item->hide();
    item->deleteLater();
}

HWINDOW XEle_GetWindow(HELE element) {
    ItemWidget* item = Element(element);
    return item != nullptr ? HandleOf<HWINDOW>(item->OwnerWindow()) : nullptr;
}

void XEle_SetText(HELE element, std::string_view text) {
    if (ItemWidget* item = Element(element)) item->SetText(Q(text));
}

void XEle_SetText(HELE element, std::u16string_view text) {
    if (ItemWidget* item = Element(element)) item->SetText(Q(text));
}

std::string XEle_GetText(HELE element) {
    ItemWidget* item = Element(element);
    if (item == nullptr) return {};
    // A rich edit reports its editor's live text rather than the stored text_.
    if (auto* edit = dynamic_cast<RichEditWidget*>(item)) return U8(edit->CurrentText());
    return U8(item->text());
}

void XEle_SetTextColor(HELE element, COLORREF color, unsigned char alpha) {
    if (ItemWidget* item = Element(element)) item->SetTextColor(ColorOf(color, alpha));
}

COLORREF XEle_GetTextColor(HELE element) {
    ItemWidget* item = Element(element);
    return item != nullptr ? ColorRefOf(item->text_color()) : 0;
}

void XEle_SetTextAlign(HELE element, int align) {
    if (ItemWidget* item = Element(element)) item->SetTextAlign(align);
}

void XEle_SetFont(HELE element, HFONTX font) {
    if (ItemWidget* item = Element(element))
        item->SetFontId(reinterpret_cast<std::uintptr_t>(font));
}

HFONTX XEle_GetFont(HELE element) {
    ItemWidget* item = Element(element);
    // A font that no longer exists reads back as null.
    if (item == nullptr || FontById(item->font_id()) == nullptr) return nullptr;
    return reinterpret_cast<HFONTX>(item->font_id());
}

void XEle_Show(HELE element, bool show) {
    if (ItemWidget* item = Element(element)) item->SetShown(show);
}

bool XEle_IsShow(HELE element) {
    ItemWidget* item = Element(element);
    return item != nullptr && item->shown();
}

void XEle_Enable(HELE element, bool enable) {
    if (ItemWidget* item = Element(element)) item->setEnabled(enable);
}

bool XEle_IsEnabled(HELE element) {
    ItemWidget* item = Element(element);
    return item != nullptr && item->isEnabled();
}

void XEle_SetFocus(HELE element) {
    ItemWidget* item = Element(element);
    if (item == nullptr) return;
    if (auto* edit = dynamic_cast<RichEditWidget*>(item)) {
        // A rich edit's keyboard input goes to its inner editor, so that is where the focus is
        // put.
        edit->editor()->setFocus();
    } else {
        item->setFocus();
    }
}

void XEle_SetRect(HELE element, const RECT* rect, bool redraw) {
    ItemWidget* item = Element(element);
    if (item == nullptr || rect == nullptr) return;
    item->setGeometry(QRectOf(rect));
    if (redraw) item->update();
}

bool XEle_GetRect(HELE element, RECT* rect) {
    ItemWidget* item = Element(element);
    if (item == nullptr || rect == nullptr) return false;
    *rect = RectOf(item->geometry());
    return true;
}

bool XEle_GetWndRect(HELE element, RECT* rect) {
    ItemWidget* item = Element(element);
    WindowWidget* owner = item != nullptr ? item->OwnerWindow() : nullptr;
    if (owner == nullptr || rect == nullptr) return false;
    // The position is measured from the window body's top-left, not the window's outer corner.
    const QPoint at = item->mapTo(owner, QPoint(0, 0)) - owner->Body().topLeft();
    *rect = RectOf(QRect(at, item->size()));
    return true;
}

void XEle_Redraw(HELE element, bool immediate) {
    ItemWidget* item = Element(element);
    if (item == nullptr) return;
    if (immediate) {
        item->repaint();
    } else {
        item->update();
    }
}

void XEle_RedrawRect(HELE element, const RECT* rect, bool immediate) {
    ItemWidget* item = Element(element);
    if (item == nullptr || rect == nullptr) return;
    // The area is clipped to the item; a rectangle wholly outside it repaints nothing.
    const QRect part = QRectOf(rect) & item->rect();
    if (part.isEmpty()) return;
    if (immediate) {
        item->repaint(part);
    } else {
        item->update(part);
    }
}

bool XEle_BindLayoutObject(HELE element, HXCGUI layout) {
    ItemWidget* item = Element(element);
    LayoutObj* box = Find<LayoutObj>(layout);
    // A box already hosted by an item or nested in another box is refused.
    if (item == nullptr || box == nullptr || box->host != nullptr || box->parent != nullptr) {
        return false;
    }
    item->BindLayout(box);
    return true;
}

void XEle_AdjustLayoutObject(HELE element) {
    if (ItemWidget* item = Element(element)) AdjustHost(item);
}

HBKM XEle_GetBkManager(HELE element) {
    ItemWidget* item = Element(element);
    return item != nullptr ? HandleOf<HBKM>(item->bkm()) : nullptr;
}

void XEle_AddBkFill(HELE element, int state, COLORREF color, unsigned char alpha) {
    if (ItemWidget* item = Element(element)) {
        // Each call adds a layer for the given states, then redraws the item.
        item->bkm()->AddFill(state, ColorOf(color, alpha));
        item->update();
    }
}

void XEle_AddBkImage(HELE element, int state, HIMAGE image) {
    if (ItemWidget* item = Element(element)) {
        item->bkm()->AddImage(state, reinterpret_cast<std::uintptr_t>(image));
        item->update();
    }
}

void XEle_AddBkBorder(HELE element, int state, COLORREF color, unsigned char alpha, int width) {
    if (ItemWidget* item = Element(element)) {
        item->bkm()->AddBorder(state, ColorOf(color, alpha), width);
        item->update();
    }
}

void XEle_EnableBkTransparent(HELE element, bool enable) {
    if (ItemWidget* item = Element(element)) {
        // A transparent background only stops the default look; background layers and content are
        // still drawn.
        item->bk_transparent = enable;
        item->update();
    }
}

void XEle_EnableFocus(HELE element, bool enable) {
    ItemWidget* item = Element(element);
    if (item == nullptr) return;
    // StrongFocus accepts focus from both Tab and clicks.
    const Qt::FocusPolicy policy = enable ? Qt::StrongFocus : Qt::NoFocus;
    if (auto* edit = dynamic_cast<RichEditWidget*>(item)) {
        edit->editor()->setFocusPolicy(policy);
    } else {
        item->setFocusPolicy(policy);
    }
}

void XEle_EnableDrawFocus(HELE element, bool enable) {
    // No redraw is asked for, so the change shows at the next paint.
    if (ItemWidget* item = Element(element)) item->draw_focus = enable;
}

void XEle_EnableDrawBorder(HELE element, bool enable) {
    if (ItemWidget* item = Element(element)) {
        item->draw_border = enable;
        item->update();
    }
}

void XEle_EnableMouseThrough(HELE element, bool enable) {
    if (ItemWidget* item = Element(element)) item->SetMouseThrough(enable);
}

void XEle_SetUserData(HELE element, std::intptr_t data) {
    if (ItemWidget* item = Element(element)) item->user_data = data;
}

std::intptr_t XEle_GetUserData(HELE element) {
    ItemWidget* item = Element(element);
    return item != nullptr ? item->user_data : 0;
}

// ---------------------------------------------------------------------------
// Buttons

HELE XBtn_Create(int x, int y, int width, int height, std::string_view text, HXCGUI parent) {
    ButtonWidget* button = Create<ButtonWidget>(x, y, width, height, parent);
    if (button == nullptr) return nullptr;
    button->SetText(Q(text));
    return HandleOf<HELE>(button);
}

void XBtn_SetText(HELE button, std::string_view text) {
    if (auto* widget = Find<ButtonWidget>(button)) widget->SetText(Q(text));
}

void XBtn_SetText(HELE button, std::u16string_view text) {
    if (auto* widget = Find<ButtonWidget>(button)) widget->SetText(Q(text));
}

std::string XBtn_GetText(HELE button) {
    auto* widget = Find<ButtonWidget>(button);
    return widget != nullptr ? U8(widget->text()) : std::string();
}

void XBtn_SetType(HELE button, int type) {
    if (auto* widget = Find<ButtonWidget>(button)) {
        // Only the kind and the repaint change; the checked state and opacity are left as they
        // are.
        widget->kind = type;
        widget->update();
    }
}

int XBtn_GetType(HELE button) {
    auto* widget = Find<ButtonWidget>(button);
    // A missing button reads as a normal button.
    return widget != nullptr ? widget->kind : XC_BUTTON_NORMAL;
}

void XBtn_SetCheck(HELE button, bool check) {
    if (auto* widget = Find<ButtonWidget>(button)) widget->SetChecked(check);
}

bool XBtn_IsCheck(HELE button) {
    auto* widget = Find<ButtonWidget>(button);
    return widget != nullptr && widget->checked;
}

void XBtn_SetGroupID(HELE button, int group) {
    // The group is consulted only when a radio button is turned on; changing it unchecks nothing.
    if (auto* widget = Find<ButtonWidget>(button)) widget->group = group;
}

int XBtn_GetGroupID(HELE button) {
    auto* widget = Find<ButtonWidget>(button);
    return widget != nullptr ? widget->group : 0;
}

void XBtn_SetTextAlign(HELE button, int align) {
    if (auto* widget = Find<ButtonWidget>(button)) widget->SetTextAlign(align);
}

// ---------------------------------------------------------------------------
// Rich edit

HELE XRichEdit_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HELE>(Create<RichEditWidget>(x, y, width, height, parent));
}

void XRichEdit_SetText(HELE edit, std::string_view text) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetText(Q(text));
}

void XRichEdit_SetText(HELE edit, std::u16string_view text) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetText(Q(text));
}

std::string XRichEdit_GetText(HELE edit) {
    auto* widget = Find<RichEditWidget>(edit);
    return widget != nullptr ? U8(widget->CurrentText()) : std::string();
}

std::u16string XRichEdit_GetTextW(HELE edit) {
    auto* widget = Find<RichEditWidget>(edit);
    // Converted straight to UTF-16, without going through UTF-8.
    return widget != nullptr ? widget->CurrentText().toStdU16String() : std::u16string();
}

void XRichEdit_SetPlaceholder(HELE edit, std::string_view text) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetPlaceholder(Q(text));
}

void XRichEdit_SetPlaceholderColor(HELE edit, COLORREF color, unsigned char alpha) {
    if (auto* widget = Find<RichEditWidget>(edit))
        widget->SetPlaceholderColor(ColorOf(color, alpha));
}

void XRichEdit_SetCaretColor(HELE edit, COLORREF color) {
    // The caret colour is always fully opaque.
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetCaretColor(ColorOf(color, 255));
}

void XRichEdit_SetRowHeight(HELE edit, int height) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetRowHeight(height);
}

void XRichEdit_EnablePassword(HELE edit, bool enable) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetPassword(enable);
}

void XRichEdit_EnableReadOnly(HELE edit, bool enable) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetReadOnly(enable);
}

void XRichEdit_EnableMultiLine(HELE edit, bool enable) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetMultiLine(enable);
}

void XRichEdit_EnableAutoSelAll(HELE edit, bool enable) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetAutoSelectAll(enable);
}

void XRichEdit_EnableChangeEvent(HELE edit, bool enable) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SetChangeEvent(enable);
}

void XRichEdit_SelectAll(HELE edit) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->SelectAll();
}

void XRichEdit_CancelSelect(HELE edit) {
    if (auto* widget = Find<RichEditWidget>(edit)) widget->CancelSelect();
}

std::string XRichEdit_GetSelectText(HELE edit) {
    auto* widget = Find<RichEditWidget>(edit);
    return widget != nullptr ? U8(widget->SelectedText()) : std::string();
}

// ---------------------------------------------------------------------------
// Progress bar

HELE XProgBar_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HELE>(Create<ProgressWidget>(x, y, width, height, parent));
}

void XProgBar_SetRange(HELE bar, int range) {
    auto* widget = Find<ProgressWidget>(bar);
    if (widget == nullptr) return;
    // A negative range becomes 0. A position above the new range is lowered through SetPos, which
    // raises XE_PROGRESSBAR_CHANGE.
    widget->range = std::max(0, range);
    if (widget->pos > widget->range) widget->SetPos(widget->range);
    widget->update();
}

int XProgBar_GetRange(HELE bar) {
    auto* widget = Find<ProgressWidget>(bar);
    return widget != nullptr ? widget->range : 0;
}

void XProgBar_SetPos(HELE bar, int pos) {
    if (auto* widget = Find<ProgressWidget>(bar)) widget->SetPos(pos);
}

int XProgBar_GetPos(HELE bar) {
    auto* widget = Find<ProgressWidget>(bar);
    return widget != nullptr ? widget->pos : 0;
}

void XProgBar_SetSpaceTwo(HELE bar, int left, int right) {
    if (auto* widget = Find<ProgressWidget>(bar)) {
        // The margins are not checked; when they leave a track of zero or negative width, no bar
        // is drawn.
        widget->space_left = left;
        widget->space_right = right;
        widget->update();
    }
}

void XProgBar_SetColorLoad(HELE bar, COLORREF color, unsigned char alpha) {
    if (auto* widget = Find<ProgressWidget>(bar)) {
        widget->load_color = ColorOf(color, alpha);
        widget->update();
    }
}

void XProgBar_SetImageLoad(HELE bar, HIMAGE image) {
    auto* widget = Find<ProgressWidget>(bar);
    if (widget == nullptr) return;
    const auto id = reinterpret_cast<std::uintptr_t>(image);
    if (id == widget->load_image) return;
    // Takes the new reference before dropping the old one, as ShapePicWidget::SetImage does; an id
    // naming no image is stored as 0.
    HoldImage(id);
    DropImage(widget->load_image);
    widget->load_image = ImageById(id) != nullptr ? id : 0;
    widget->update();
}

// ---------------------------------------------------------------------------
// Shapes

HXCGUI XShapeText_Create(int x, int y, int width, int height, std::string_view text,
                         HXCGUI parent) {
    ShapeTextWidget* shape = Create<ShapeTextWidget>(x, y, width, height, parent);
    if (shape == nullptr) return nullptr;
    shape->SetText(Q(text));
    return HandleOf<HXCGUI>(shape);
}

void XShapeText_SetText(HXCGUI shape, std::string_view text) {
    if (auto* widget = Find<ShapeTextWidget>(shape)) widget->SetText(Q(text));
}

void XShapeText_SetText(HXCGUI shape, std::u16string_view text) {
    if (auto* widget = Find<ShapeTextWidget>(shape)) widget->SetText(Q(text));
}

std::string XShapeText_GetText(HXCGUI shape) {
    auto* widget = Find<ShapeTextWidget>(shape);
    return widget != nullptr ? U8(widget->text()) : std::string();
}

void XShapeText_SetFont(HXCGUI shape, HFONTX font) {
    if (auto* widget = Find<ShapeTextWidget>(shape)) {
        widget->SetFontId(reinterpret_cast<std::uintptr_t>(font));
    }
}

HFONTX XShapeText_GetFont(HXCGUI shape) {
    auto* widget = Find<ShapeTextWidget>(shape);
    if (widget == nullptr || FontById(widget->font_id()) == nullptr) return nullptr;
    return reinterpret_cast<HFONTX>(widget->font_id());
}

void XShapeText_SetTextColor(HXCGUI shape, COLORREF color, unsigned char alpha) {
    if (auto* widget = Find<ShapeTextWidget>(shape)) widget->SetTextColor(ColorOf(color, alpha));
}

COLORREF XShapeText_GetTextColor(HXCGUI shape) {
    auto* widget = Find<ShapeTextWidget>(shape);
    return widget != nullptr ? ColorRefOf(widget->text_color()) : 0;
}

void XShapeText_SetTextAlign(HXCGUI shape, int align) {
    if (auto* widget = Find<ShapeTextWidget>(shape)) widget->SetTextAlign(align);
}

HXCGUI XShapePic_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HXCGUI>(Create<ShapePicWidget>(x, y, width, height, parent));
}

void XShapePic_SetImage(HXCGUI shape, HIMAGE image) {
    if (auto* widget = Find<ShapePicWidget>(shape)) {
        widget->SetImage(reinterpret_cast<std::uintptr_t>(image));
    }
}

HIMAGE XShapePic_GetImage(HXCGUI shape) {
    auto* widget = Find<ShapePicWidget>(shape);
    // A picture that no longer exists reads back as null.
    if (widget == nullptr || ImageById(widget->image()) == nullptr) return nullptr;
    return reinterpret_cast<HIMAGE>(widget->image());
}

void XShape_Show(HXCGUI shape, bool show) {
    // XShape_ calls accept any item that is not an element, text or picture.
    if (ItemWidget* widget = Shape(shape)) widget->SetShown(show);
}

bool XShape_IsShow(HXCGUI shape) {
    ItemWidget* widget = Shape(shape);
    return widget != nullptr && widget->shown();
}

void XShape_SetRect(HXCGUI shape, const RECT* rect) {
    ItemWidget* widget = Shape(shape);
    if (widget == nullptr || rect == nullptr) return;
    // Unlike XEle_SetRect there is no redraw flag; only Qt's own repaint after the geometry change
    // applies.
    widget->setGeometry(QRectOf(rect));
}

bool XShape_GetRect(HXCGUI shape, RECT* rect) {
    ItemWidget* widget = Shape(shape);
    if (widget == nullptr || rect == nullptr) return false;
    *rect = RectOf(widget->geometry());
    return true;
}

void XShape_Redraw(HXCGUI shape) {
    if (ItemWidget* widget = Shape(shape)) widget->update();
}
