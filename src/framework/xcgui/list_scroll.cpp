// Scroll bars (arrow buttons and a slider, all elements the caller may
// dress) and scroll views (a clipped content element moved by the bars and
// the mouse wheel).
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "framework/xcgui/list_internal.h"

namespace orvane::xc {
namespace {

// Shortest slider along the bar, in pixels. SliderRect never lets it exceed the track, so a track
// shorter than this gets a slider as long as the track.
constexpr int kMinSlider = 12;
const QColor kTrack(240, 240, 240);
const QColor kThumb(192, 192, 192);
const QColor kThumbActive(160, 160, 160);
const QColor kArrow(96, 96, 96);

}  // namespace

// Family widgets all carry the plain element type XC_ELE as their Node type, so their own kind
// (scroll bar, scroll view, list kinds) is read from `kind` instead.
int ObjectTypeOf(const Node* node) {
    if (auto* family = dynamic_cast<const FamilyWidget*>(node)) return family->kind;
    return node->type();
}

// ---------------------------------------------------------------------------

ScrollPartWidget::ScrollPartWidget(Role role, ScrollBarWidget* bar)
    : ItemWidget(XC_ELE, bar), role_(role), bar_(bar) {}

// While the slider is being dragged it reports pressed and drops normal and hover, so it keeps the
// pressed look even when the pointer leaves it mid-drag.
int ScrollPartWidget::State() const {
    int state = ItemWidget::State();
    if (dragging_) state = (state & ~(XC_STATE_NORMAL | XC_STATE_HOVER)) | XC_STATE_PRESSED;
    return state;
}

// The slider is an inset face that darkens on hover or press. The arrow buttons fill with the
// track colour, or the thumb colour while pressed, and then draw a triangle.
void ScrollPartWidget::PaintDefaultLook(QPainter& painter) {
    const int state = State();
    if (role_ == kSlider) {
        const QColor face = state & (XC_STATE_PRESSED | XC_STATE_HOVER) ? kThumbActive : kThumb;
        painter.fillRect(rect().adjusted(1, 1, -1, -1), face);
        return;
    }
    painter.fillRect(rect(), state & XC_STATE_PRESSED ? kThumb : kTrack);
    // A small triangle pointing the way the button scrolls.
    const QPointF c = QRectF(rect()).center();
    // Half the triangle's base is a quarter of the button's shorter side, but at least 2. For
    // example, a 10 by 20 button gives s = 2.5.
    const qreal s = std::max(2.0, std::min(width(), height()) / 4.0);
    QPolygonF arrow;
    const bool vertical = bar_->vertical();
    // dir is -1 for the up/left button, so the apex lands at c - s/2 and the base at c + s/2,
    // pointing towards the start of the bar. The down/right button mirrors this.
    const qreal dir = role_ == kUp ? -1 : 1;
    if (vertical) {
        arrow << QPointF(c.x() - s, c.y() - dir * s / 2) << QPointF(c.x() + s, c.y() - dir * s / 2)
              << QPointF(c.x(), c.y() + dir * s / 2);
    } else {
        arrow << QPointF(c.x() - dir * s / 2, c.y() - s) << QPointF(c.x() - dir * s / 2, c.y() + s)
              << QPointF(c.x() + dir * s / 2, c.y());
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(kArrow);
    painter.drawPolygon(arrow);
}

// Presses other than left are ignored so the bar or view may see them. Each press on an arrow
// steps once, with no auto-repeat.
void ScrollPartWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (role_ == kSlider) {
        dragging_ = true;
        const QPoint at = event->position().toPoint();
        // The grab offset is where the press landed inside the slider, along the bar's axis.
        // Subtracting it while dragging keeps that same point of the slider under the pointer.
        grab_ = bar_->vertical() ? at.y() : at.x();
        StateChanged();
        return;
    }
    pressed_ = true;
    StateChanged();
    bar_->Step(role_ == kUp ? -1 : 1);
}

// The pointer is mapped into bar coordinates, and the grab offset is removed to give the slider's
// wanted start in the bar.
void ScrollPartWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    const QPoint in_bar = mapToParent(event->position().toPoint());
    bar_->DragSliderTo((bar_->vertical() ? in_bar.y() : in_bar.x()) - grab_);
}

// Release clears both the drag and the button press whatever the role, so any part returns to its
// resting state.
void ScrollPartWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    dragging_ = false;
    pressed_ = false;
    StateChanged();
}

// ---------------------------------------------------------------------------

ScrollBarWidget::ScrollBarWidget(bool vertical, QWidget* parent)
    : FamilyWidget(XC_SCROLLBAR, parent), vertical_(vertical) {
    // The three parts are children of the bar. Arrange places them for the bar's current size and
    // is run again on every resize.
    up = new ScrollPartWidget(ScrollPartWidget::kUp, this);
    down = new ScrollPartWidget(ScrollPartWidget::kDown, this);
    slider = new ScrollPartWidget(ScrollPartWidget::kSlider, this);
    Arrange();
}

// Each button is as long as the bar is thick, but at most half the bar's length, so two buttons
// never overlap. With buttons off, the track is the whole bar. For example, a vertical bar 10 wide
// and 100 tall has a track from y 10 with height 80.
QRect ScrollBarWidget::Track() const {
    const int thick = vertical_ ? width() : height();
    const int along = vertical_ ? height() : width();
    const int button = buttons ? std::min(thick, along / 2) : 0;
    return vertical_ ? QRect(0, button, width(), std::max(0, along - 2 * button))
                     : QRect(button, 0, std::max(0, along - 2 * button), height());
}

// The slider's length is the track length times page/(page+range), kept between kMinSlider and the
// track length. Its offset is pos/range of the remaining room. For example, length 80, page 100,
// range 300 gives size 20; pos 150 then gives room 60 and offset 30. The products are done in 64
// bits.
QRect ScrollBarWidget::SliderRect() const {
    const QRect track = Track();
    const int length = vertical_ ? track.height() : track.width();
    int size = length;
    if (range > 0 && page + range > 0) {
        size = static_cast<int>(static_cast<long long>(length) * page / (page + range));
        size = std::clamp(size, std::min(kMinSlider, length), length);
    }
    const int room = length - size;
    const int offset = range > 0 ? static_cast<int>(static_cast<long long>(room) * pos / range) : 0;
    return vertical_ ? QRect(track.left(), track.top() + offset, track.width(), size)
                     : QRect(track.left() + offset, track.top(), size, track.height());
}

// The arrow geometry is always computed, even when the buttons are hidden. The slider is hidden
// whenever there is nothing to scroll.
void ScrollBarWidget::Arrange() {
    const int thick = vertical_ ? width() : height();
    const int along = vertical_ ? height() : width();
    const int button = std::min(thick, along / 2);
    up->SetShown(buttons);
    down->SetShown(buttons);
    if (vertical_) {
        up->setGeometry(0, 0, width(), button);
        down->setGeometry(0, height() - button, width(), button);
    } else {
        up->setGeometry(0, 0, button, height());
        down->setGeometry(width() - button, 0, button, height());
    }
    slider->setGeometry(SliderRect());
    slider->setVisible(range > 0);
}

// Negative values become 0. If the old position now lies past the new range, SetPos pulls it back
// and fires on_scroll. Otherwise only the parts are rearranged.
void ScrollBarWidget::SetRange(int new_range, int new_page) {
    range = std::max(0, new_range);
    page = std::max(0, new_page);
    if (pos > range) {
        SetPos(range);
    } else {
        Arrange();
    }
}

// The value is clamped to 0..range. An unchanged value still rearranges the parts, since range or
// page may have changed, but it returns false and does not notify. Listeners are called only after
// the slider has moved.
bool ScrollBarWidget::SetPos(int value) {
    value = std::clamp(value, 0, range);
    if (value == pos) {
        Arrange();
        return false;
    }
    pos = value;
    Arrange();
    update();
    if (on_scroll) on_scroll(pos);
    return true;
}

// Each line moves `line` pixels, at least 1. The result is clamped by SetPos.
void ScrollBarWidget::Step(int lines) { SetPos(pos + lines * std::max(1, line)); }

void ScrollBarWidget::ShowButtons(bool show) {
    buttons = show;
    Arrange();
}

// This inverts SliderRect's offset mapping and rounds to the nearest position. For example, offset
// 30, room 60, range 300 gives (9000 + 30) / 60 = 150. When the slider fills the track, it does
// nothing.
void ScrollBarWidget::DragSliderTo(int start) {
    const QRect track = Track();
    const QRect thumb = SliderRect();
    const int room = vertical_ ? track.height() - thumb.height() : track.width() - thumb.width();
    if (room <= 0) return;
    const int offset = std::clamp(start - (vertical_ ? track.top() : track.left()), 0, room);
    SetPos(static_cast<int>((static_cast<long long>(offset) * range + room / 2) / room));
}

void ScrollBarWidget::PaintDefaultLook(QPainter& painter) { painter.fillRect(rect(), kTrack); }

// Presses on the parts are accepted by the parts, so left presses arriving here are on the track
// itself.
void ScrollBarWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // A press on the track pages towards it.
    const QRect thumb = SliderRect();
    const QPoint at = event->position().toPoint();
    const bool before = vertical_ ? at.y() < thumb.top() : at.x() < thumb.left();
    // The position moves one page (the visible size, at least 1) towards the side of the slider
    // that was pressed.
    SetPos(pos + (before ? -1 : 1) * std::max(1, page));
}

void ScrollBarWidget::resizeEvent(QResizeEvent* event) {
    ItemWidget::resizeEvent(event);
    Arrange();
}

// ---------------------------------------------------------------------------

ScrollViewWidget::ScrollViewWidget(int kind, QWidget* parent) : FamilyWidget(kind, parent) {
    // The viewport clips. The content element sits inside it and is moved to negative offsets by
    // the bar positions. The bars are siblings of the viewport.
    viewport = new QWidget(this);
    viewport->show();
    content = new ElementWidget(viewport);
    content->bk_transparent = true;
    content->draw_border = false;
    vbar = new ScrollBarWidget(true, this);
    hbar = new ScrollBarWidget(false, this);
    // Only vertical scrolling dispatches XE_SCROLLVIEW_SCROLL_V, with the new position. Both bars
    // re-place the content first and then call Scrolled.
    vbar->on_scroll = [this](int pos) {
        PlaceContent();
        bool handled = false;
        DispatchElement(id(), XE_SCROLLVIEW_SCROLL_V, static_cast<XcArg>(id()), pos, 0, &handled);
        Scrolled();
    };
    hbar->on_scroll = [this](int) {
        PlaceContent();
        Scrolled();
    };
    ArrangeBars();
}

QRect ScrollViewWidget::ViewArea() const { return QRect(viewport->pos(), viewport->size()); }

void ScrollViewWidget::SetTotalSize(int width, int height) {
    total_w = std::max(0, width);
    total_h = std::max(0, height);
    ArrangeBars();
}

// The area below top_inset is shared by the viewport and the bars.
void ScrollViewWidget::ArrangeBars() {
    const QRect area = rect().adjusted(0, top_inset, 0, 0);
    // A bar takes room only when the content does not fit.
    bool need_v = show_v && total_h > area.height();
    bool need_h = show_h && total_w > area.width() - (need_v ? bar_size : 0);
    // A horizontal bar takes height from the view, so the vertical need is checked again. For
    // example, in a 200x200 area with bar_size 10 and total size 205x195, need_h is 205 > 200, and
    // then need_v becomes 195 > 190.
    if (!need_v && need_h) need_v = show_v && total_h > area.height() - bar_size;
    if (bar_size <= 0) need_v = need_h = false;
    const int view_w = std::max(0, area.width() - (need_v ? bar_size : 0));
    const int view_h = std::max(0, area.height() - (need_h ? bar_size : 0));
    viewport->setGeometry(area.left(), area.top(), view_w, view_h);
    // With bar_by_top, the vertical bar starts at 0 and stretches over the inset as well, so it is
    // taller by top_inset.
    const int bar_top = bar_by_top ? 0 : area.top();
    vbar->setGeometry(area.left() + view_w, bar_top, bar_size, view_h + area.top() - bar_top);
    hbar->setGeometry(area.left(), area.top() + view_h, view_w, bar_size);
    vbar->setVisible(need_v);
    hbar->setVisible(need_h);
    // Geometry is set before the ranges, so each bar arranges itself for its new size. A total
    // smaller than the view gives range 0. PlaceContent follows so the content matches any
    // position the new range clamped.
    vbar->SetRange(total_h - view_h, view_h);
    hbar->SetRange(total_w - view_w, view_w);
    PlaceContent();
}

// The content is never smaller than the viewport, so it fills the view even when the total size is
// smaller.
void ScrollViewWidget::PlaceContent() {
    content->setGeometry(-hbar->pos, -vbar->pos, std::max(total_w, viewport->width()),
                         std::max(total_h, viewport->height()));
}

bool ScrollViewWidget::ScrollV(int pos) { return vbar->SetPos(pos); }

bool ScrollViewWidget::ScrollH(int pos) { return hbar->SetPos(pos); }

// Resized runs after the bars are rearranged, so subclasses see the new view area.
void ScrollViewWidget::SetBarSize(int size) {
    bar_size = std::max(0, size);
    ArrangeBars();
    Resized();
}

void ScrollViewWidget::ShowBarV(bool show) {
    show_v = show;
    ArrangeBars();
    Resized();
}

void ScrollViewWidget::ShowBarH(bool show) {
    show_h = show;
    ArrangeBars();
    Resized();
}

void ScrollViewWidget::resizeEvent(QResizeEvent* event) {
    ItemWidget::resizeEvent(event);
    ArrangeBars();
    Resized();
}

// One wheel notch is 120 units and scrolls three lines. Deltas below one notch give 0 steps. With
// no vertical range the event is ignored, so an enclosing widget can take it.
void ScrollViewWidget::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0 || vbar->range <= 0) {
        event->ignore();
        return;
    }
    event->accept();
    vbar->Step(-steps * 3);
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

ScrollViewWidget* View(HELE handle) { return Find<ScrollViewWidget>(handle); }
ScrollBarWidget* Bar(HELE handle) { return Find<ScrollBarWidget>(handle); }

}  // namespace

// The parent may be a widget or a layout. Creation fails only when neither is found. Negative
// sizes are clamped to 0.
HELE XSView_Create(int x, int y, int width, int height, HXCGUI parent) {
    LayoutObj* layout = nullptr;
    QWidget* host = ItemWidget::ParentWidgetOf(parent, &layout);
    if (host == nullptr && layout == nullptr) return nullptr;
    auto* view = new ScrollViewWidget(XC_SCROLLVIEW, host);
    view->setGeometry(x, y, std::max(0, width), std::max(0, height));
    view->Place(layout);
    return HandleOf<HELE>(view);
}

// List kinds compute their own total size from their items, so a caller's size is ignored for
// them.
void XSView_SetTotalSize(HELE view, int width, int height) {
    ScrollViewWidget* widget = View(view);
    // List kinds size their content from their items.
    if (widget != nullptr && dynamic_cast<ItemsViewWidget*>(widget) == nullptr) {
        widget->SetTotalSize(width, height);
    }
}

// Either output may be null. An unknown view reports 0 for both.
void XSView_GetTotalSize(HELE view, int* width, int* height) {
    ScrollViewWidget* widget = View(view);
    if (width != nullptr) *width = widget != nullptr ? widget->total_w : 0;
    if (height != nullptr) *height = widget != nullptr ? widget->total_h : 0;
}

HELE XSView_GetContent(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr ? HandleOf<HELE>(widget->content) : nullptr;
}

// The width sets the horizontal bar's step and the height sets the vertical bar's step, each at
// least 1 pixel.
void XSView_SetLineSize(HELE view, int width, int height) {
    if (ScrollViewWidget* widget = View(view)) {
        widget->hbar->line = std::max(1, width);
        widget->vbar->line = std::max(1, height);
    }
}

void XSView_SetScrollBarSize(HELE view, int size) {
    if (ScrollViewWidget* widget = View(view)) widget->SetBarSize(size);
}

int XSView_GetScrollBarSize(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr ? widget->bar_size : 0;
}

void XSView_ShowSBarH(HELE view, bool show) {
    if (ScrollViewWidget* widget = View(view)) widget->ShowBarH(show);
}

void XSView_ShowSBarV(HELE view, bool show) {
    if (ScrollViewWidget* widget = View(view)) widget->ShowBarV(show);
}

HELE XSView_GetScrollBarH(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr ? HandleOf<HELE>(widget->hbar) : nullptr;
}

HELE XSView_GetScrollBarV(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr ? HandleOf<HELE>(widget->vbar) : nullptr;
}

bool XSView_ScrollPosV(HELE view, int pos) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr && widget->ScrollV(pos);
}

int XSView_GetPosV(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr ? widget->vbar->pos : 0;
}

// Returns false when the view is already at the top, since SetPos reports no change.
bool XSView_ScrollTop(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr && widget->ScrollV(0);
}

bool XSView_ScrollBottom(HELE view) {
    ScrollViewWidget* widget = View(view);
    return widget != nullptr && widget->ScrollV(widget->vbar->range);
}

// Only the vertical position is adjusted, by the smallest move that brings the rectangle in. For
// example, with pos 100 and view height 200, a rect from 250 to 350 scrolls to 150. A rect taller
// than the view aligns its top. It returns false when the rect is already in view.
bool XSView_ScrollToRect(HELE view, const RECT* rect) {
    ScrollViewWidget* widget = View(view);
    if (widget == nullptr || rect == nullptr) return false;
    const int view_h = widget->viewport->height();
    const int pos = widget->vbar->pos;
    if (rect->top < pos) return widget->ScrollV(rect->top);
    if (rect->bottom > pos + view_h) return widget->ScrollV(rect->bottom - view_h);
    return false;
}

void XSBar_ShowButton(HELE bar, bool show) {
    if (ScrollBarWidget* widget = Bar(bar)) widget->ShowButtons(show);
}

HELE XSBar_GetButtonUp(HELE bar) {
    ScrollBarWidget* widget = Bar(bar);
    return widget != nullptr ? HandleOf<HELE>(widget->up) : nullptr;
}

HELE XSBar_GetButtonDown(HELE bar) {
    ScrollBarWidget* widget = Bar(bar);
    return widget != nullptr ? HandleOf<HELE>(widget->down) : nullptr;
}

HELE XSBar_GetButtonSlider(HELE bar) {
    ScrollBarWidget* widget = Bar(bar);
    return widget != nullptr ? HandleOf<HELE>(widget->slider) : nullptr;
}

int XSBar_GetRange(HELE bar) {
    ScrollBarWidget* widget = Bar(bar);
    return widget != nullptr ? widget->range : 0;
}

int XSBar_GetPos(HELE bar) {
    ScrollBarWidget* widget = Bar(bar);
    return widget != nullptr ? widget->pos : 0;
}
