// Layout boxes: a row or a column of elements, shapes and further boxes,
// bound to a window's body or to an element.
#include <algorithm>

#include "framework/xcgui/internal.h"

namespace orvane::xc {
namespace {

// Right and bottom both count as the far end, so the same test serves either axis: the main axis
// reads align_h when horizontal and align_v otherwise.
bool IsEnd(int align) { return align == XC_ALIGN_RIGHT || align == XC_ALIGN_BOTTOM; }

// A widget ends up visible only when every enclosing box is visible and its own shown() flag is
// set. Nested boxes pass down shown && their own visible flag. Widgets with no parent widget yet
// are skipped; AdoptItems gives them their visibility when they are moved under a host.
void ApplyShown(LayoutObj* layout, bool shown) {
    for (Node* item : layout->items) {
        if (auto* widget = dynamic_cast<ItemWidget*>(item)) {
            if (widget->parentWidget() != nullptr) widget->setVisible(shown && widget->shown());
        } else if (auto* child = dynamic_cast<LayoutObj*>(item)) {
            ApplyShown(child, shown && child->visible);
        }
    }
}

// Walks upward from other through the parent links. It is true when layout is other itself or one
// of its ancestors. Add uses this to keep the boxes a tree with no cycles.
bool Contains(const LayoutObj* layout, const LayoutObj* other) {
    for (const LayoutObj* at = other; at != nullptr; at = at->parent) {
        if (at == layout) return true;
    }
    return false;
}

// The size an item wants along one axis when it is not stretched.
int OwnSize(Node* item, bool along_width) {
    // A widget's own size is its current geometry, so an auto-sized widget keeps whatever size it
    // was last given. A box reports its ContentSize, computed recursively.
    if (auto* widget = dynamic_cast<ItemWidget*>(item)) {
        return along_width ? widget->width() : widget->height();
    }
    if (auto* layout = dynamic_cast<LayoutObj*>(item)) {
        const QSize content = layout->ContentSize();
        return along_width ? content.width() : content.height();
    }
    return 0;
}

}  // namespace

// Null for any other kind of node. ContentSize and Arrange dereference the result unchecked; they
// rely on Add putting only widgets and boxes into items.
ItemSize* ItemSizeOf(Node* node) {
    if (auto* widget = dynamic_cast<ItemWidget*>(node)) return &widget->item_size;
    if (auto* layout = dynamic_cast<LayoutObj*>(node)) return &layout->size;
    return nullptr;
}

// A widget counts by its shown() flag, not by Qt visibility, so ApplyShown hiding a box's widgets
// does not change how they are counted.
bool ItemVisible(Node* node) {
    if (auto* widget = dynamic_cast<ItemWidget*>(node)) return widget->shown();
    if (auto* layout = dynamic_cast<LayoutObj*>(node)) return layout->visible;
    return false;
}

LayoutObj::LayoutObj() : Node(XC_LAYOUT) {}

// Held widgets are only detached, while nested boxes are deleted with this one. The child's parent
// link is cleared before deleting it, so its destructor does not call Remove on this box while the
// loop is still running over items.
LayoutObj::~LayoutObj() {
    for (Node* item : items) {
        if (auto* widget = dynamic_cast<ItemWidget*>(item)) {
            widget->parent_layout = nullptr;
        } else if (auto* child = dynamic_cast<LayoutObj*>(item)) {
            child->parent = nullptr;
            delete child;  // nested boxes belong to the box that holds them
        }
    }
    items.clear();
    if (parent != nullptr) parent->Remove(this);
}

// Null when no box up the chain has a host, or when the host's top-level window is not a
// WindowWidget.
WindowWidget* LayoutObj::OwnerWindow() const {
    QWidget* widget = HostWidget();
    return widget != nullptr ? dynamic_cast<WindowWidget*>(widget->window()) : nullptr;
}

// The first host found walking outward wins, so a nested box uses the host of its outermost bound
// ancestor.
QWidget* LayoutObj::HostWidget() const {
    for (const LayoutObj* at = this; at != nullptr; at = at->parent) {
        if (at->host != nullptr) return at->host;
    }
    return nullptr;
}

bool LayoutObj::Add(Node* item) {
    // A box taking itself is refused. A bound box is refused too, since its host arranges it. So
    // is a box that already contains this one, which would form a cycle.
    if (item == nullptr || item == this) return false;
    if (auto* child = dynamic_cast<LayoutObj*>(item)) {
        // A bound box or one that holds this one cannot go inside it.
        if (child->host != nullptr || Contains(child, this)) return false;
        // Moves the box out of any earlier parent, so each box sits in at most one place.
        if (child->parent != nullptr) child->parent->Remove(child);
        child->parent = this;
        items.push_back(child);
        child->AdoptItems();
        return true;
    }
    auto* widget = dynamic_cast<ItemWidget*>(item);
    if (widget == nullptr) return false;
    // Adding a widget to the box it already belongs to removes it and appends it again, which
    // moves it to the end of the order.
    if (widget->parent_layout != nullptr) widget->parent_layout->Remove(widget);
    widget->parent_layout = this;
    items.push_back(widget);
    AdoptItems();
    return true;
}

// Absent items are ignored. Only the back links are cleared: nothing is deleted and a widget keeps
// its Qt parent.
void LayoutObj::Remove(Node* item) {
    auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end()) return;
    items.erase(found);
    if (auto* widget = dynamic_cast<ItemWidget*>(item)) {
        widget->parent_layout = nullptr;
    } else if (auto* child = dynamic_cast<LayoutObj*>(item)) {
        child->parent = nullptr;
    }
}

// Does nothing until some box up the chain is bound. setVisible follows setParent because Qt hides
// a widget when its parent changes. It restores the widget's own shown() flag without checking the
// enclosing boxes' visible flags.
void LayoutObj::AdoptItems() {
    QWidget* widget_host = HostWidget();
    if (widget_host == nullptr) return;
    for (Node* item : items) {
        if (auto* widget = dynamic_cast<ItemWidget*>(item)) {
            if (widget->parentWidget() != widget_host) {
                widget->setParent(widget_host);
                widget->setVisible(widget->shown());
            }
        } else if (auto* child = dynamic_cast<LayoutObj*>(item)) {
            child->AdoptItems();
        }
    }
}

// Fixed and auto items add their size along the main axis. Percent, fill and weight items add
// nothing, because their size depends on the space given. Across, the largest fixed or auto size
// wins. Example: horizontal, a fixed 50 and an auto widget 30 wide, spacing 5, padding 2 on each
// side: along = 50 + 30 + 5 + 4 = 89.
QSize LayoutObj::ContentSize() const {
    int along = 0;
    int across = 0;
    int count = 0;
    for (Node* item : items) {
        if (!ItemVisible(item)) continue;
        const ItemSize* sizes = ItemSizeOf(item);
        const int main_type = horizontal ? sizes->width_type : sizes->height_type;
        const int main_value = horizontal ? sizes->width_value : sizes->height_value;
        const int cross_type = horizontal ? sizes->height_type : sizes->width_type;
        const int cross_value = horizontal ? sizes->height_value : sizes->width_value;
        if (main_type == XC_SIZE_FIXED) {
            along += main_value;
        } else if (main_type == XC_SIZE_AUTO) {
            along += OwnSize(item, horizontal);
        }
        if (cross_type == XC_SIZE_FIXED) {
            across = std::max(across, cross_value);
        } else if (cross_type == XC_SIZE_AUTO) {
            across = std::max(across, OwnSize(item, !horizontal));
        }
        ++count;
    }
    if (count > 1) along += spacing * (count - 1);
    const int pad_along =
        horizontal ? padding.left() + padding.right() : padding.top() + padding.bottom();
    const int pad_across =
        horizontal ? padding.top() + padding.bottom() : padding.left() + padding.right();
    along += pad_along;
    across += pad_across;
    return horizontal ? QSize(along, across) : QSize(across, along);
}

void LayoutObj::Arrange(const QRect& area) {
    // The rectangle is kept even when nothing is visible, so that Rearrange can reuse it.
    rect = area;
    const QRect inner = area.marginsRemoved(padding);
    std::vector<Node*> shown;
    for (Node* item : items) {
        if (ItemVisible(item)) shown.push_back(item);
    }
    if (shown.empty()) return;

    const int main_length = horizontal ? inner.width() : inner.height();
    const int cross_length = horizontal ? inner.height() : inner.width();
    const int count = static_cast<int>(shown.size());
    const int gaps = spacing * (count - 1);

    // Main axis: fixed, own and percentage sizes first, then the rest is
    // shared out among the fill and weight items.
    std::vector<int> main_size(shown.size(), 0);
    std::vector<int> weight(shown.size(), 0);
    int used = 0;
    int total_weight = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ItemSize* sizes = ItemSizeOf(shown[i]);
        const int type = horizontal ? sizes->width_type : sizes->height_type;
        const int value = horizontal ? sizes->width_value : sizes->height_value;
        switch (type) {
            case XC_SIZE_FIXED:
                main_size[i] = std::max(0, value);
                break;
            case XC_SIZE_PERCENT:
                // A percentage is of the inner length after padding: 25 of an inner 200 gives 50.
                main_size[i] = std::max(0, main_length * value / 100);
                break;
            case XC_SIZE_FILL:
                weight[i] = 1;
                break;
            case XC_SIZE_WEIGHT:
                weight[i] = std::max(1, value);
                break;
            default:
                main_size[i] = OwnSize(shown[i], horizontal);
                break;
        }
        used += main_size[i];
        total_weight += weight[i];
    }
    // This is negative when the items overflow. Weighted items then get 0, and centre or end
    // alignment moves the first item before the inner edge.
    const int left_over = main_length - gaps - used;
    int offset = 0;
    int extra_gap = 0;
    if (total_weight > 0) {
        const int share_total = std::max(0, left_over);
        int given = 0;
        int last = -1;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (weight[i] == 0) continue;
            // Integer shares leave a remainder, which goes to the last weighted item. With 100 to
            // share and weights 1 and 2: 33 and 66 give 99, so the last gets 67. Because
            // total_weight > 0, last is always set.
            main_size[i] = share_total * weight[i] / total_weight;
            given += main_size[i];
            last = static_cast<int>(i);
        }
        main_size[static_cast<std::size_t>(last)] += share_total - given;
    } else {
        // Alignment applies only when nothing is weighted, since weighted items otherwise absorb
        // all the space. Equidistant example: 90 left over and 2 items give 30 before, between and
        // after, on top of spacing.
        const int main_align = horizontal ? align_h : align_v;
        if (main_align == XC_ALIGN_CENTER) {
            offset = left_over / 2;
        } else if (IsEnd(main_align)) {
            offset = left_over;
        } else if (main_align == XC_ALIGN_EQUIDISTANT && left_over > 0) {
            extra_gap = left_over / (count + 1);
            offset = extra_gap;
        }
    }

    const int cross_align = horizontal ? align_v : align_h;
    int at = (horizontal ? inner.left() : inner.top()) + offset;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ItemSize* sizes = ItemSizeOf(shown[i]);
        const int type = horizontal ? sizes->height_type : sizes->width_type;
        const int value = horizontal ? sizes->height_value : sizes->width_value;
        int across = 0;
        switch (type) {
            // Fill and weight stretch across the whole inner width or height. Centring an item
            // larger than that gives a negative start.
            case XC_SIZE_FILL:
            case XC_SIZE_WEIGHT:
                across = cross_length;
                break;
            case XC_SIZE_FIXED:
                across = std::max(0, value);
                break;
            case XC_SIZE_PERCENT:
                across = std::max(0, cross_length * value / 100);
                break;
            default:
                across = OwnSize(shown[i], !horizontal);
                break;
        }
        const int cross_start = horizontal ? inner.top() : inner.left();
        int cross_at = cross_start;
        if (cross_align == XC_ALIGN_CENTER) {
            cross_at = cross_start + (cross_length - across) / 2;
        } else if (IsEnd(cross_align)) {
            cross_at = cross_start + cross_length - across;
        }
        // Rectangles are in host coordinates. A nested box is arranged into its slot recursively,
        // and its own padding applies inside it.
        const QRect place = horizontal ? QRect(at, cross_at, main_size[i], across)
                                       : QRect(cross_at, at, across, main_size[i]);
        if (auto* widget = dynamic_cast<ItemWidget*>(shown[i])) {
            widget->setGeometry(place);
        } else if (auto* child = dynamic_cast<LayoutObj*>(shown[i])) {
            child->Arrange(place);
        }
        at += main_size[i] + spacing + extra_gap;
    }
}

// A bound box fills its host: a window's Body() or an element's own rectangle. An unbound nested
// box whose parent has been arranged reflows the whole parent, so its siblings move as well.
// Otherwise the box reuses its last rectangle, which is empty if it was never arranged.
void LayoutObj::Rearrange() {
    if (host != nullptr) {
        if (auto* window = dynamic_cast<WindowWidget*>(host)) {
            Arrange(window->Body());
        } else {
            Arrange(host->rect());
        }
        return;
    }
    if (parent != nullptr && !parent->rect.isNull()) {
        parent->Rearrange();
        return;
    }
    Arrange(rect);
}

// The host's own box is arranged first, so element geometries are final before each element's
// bound box is arranged from its new rect().
void AdjustHost(QWidget* host) {
    if (auto* window = dynamic_cast<WindowWidget*>(host)) {
        if (LayoutObj* layout = window->bound_layout()) layout->Arrange(window->Body());
    } else if (auto* item = dynamic_cast<ItemWidget*>(host)) {
        if (LayoutObj* layout = item->bound_layout()) layout->Arrange(item->rect());
    }
    for (QObject* child : host->children()) {
        // Owned windows are windows of their own.
        if (auto* item = dynamic_cast<ItemWidget*>(child)) AdjustHost(item);
    }
}

}  // namespace orvane::xc

using namespace orvane::xc;

HXCGUI XLayout_Create() {
    // Without a Qt application there is no box. A new box is unbound and unparented until added or
    // bound.
    if (QCoreApplication::instance() == nullptr) return nullptr;
    return HandleOf<HXCGUI>(new LayoutObj());
}

bool XLayout_AddEle(HXCGUI layout, HELE element) {
    LayoutObj* box = Find<LayoutObj>(layout);
    auto* item = Find<ItemWidget>(element);
    // Only elements are accepted here; XLayout_AddShape takes the other widgets.
    if (box == nullptr || item == nullptr || !item->IsElement()) return false;
    return box->Add(item);
}

bool XLayout_AddShape(HXCGUI layout, HXCGUI shape) {
    LayoutObj* box = Find<LayoutObj>(layout);
    auto* item = Find<ItemWidget>(shape);
    if (box == nullptr || item == nullptr || item->IsElement()) return false;
    return box->Add(item);
}

bool XLayout_AddLayoutObject(HXCGUI layout, HXCGUI child) {
    LayoutObj* box = Find<LayoutObj>(layout);
    LayoutObj* inner = Find<LayoutObj>(child);
    if (box == nullptr || inner == nullptr) return false;
    return box->Add(inner);
}

// The count includes hidden items, and GetChild indexes the same list in insertion order.
int XLayout_GetChildCount(HXCGUI layout) {
    LayoutObj* box = Find<LayoutObj>(layout);
    return box != nullptr ? static_cast<int>(box->items.size()) : 0;
}

HXCGUI XLayout_GetChild(HXCGUI layout, int index) {
    LayoutObj* box = Find<LayoutObj>(layout);
    if (box == nullptr || index < 0 || index >= static_cast<int>(box->items.size())) return nullptr;
    return HandleOf<HXCGUI>(box->items[static_cast<std::size_t>(index)]);
}

// Setters here do not rearrange; XLayout_AdjustLayout applies them.
void XLayout_SetHorizon(HXCGUI layout, bool horizontal) {
    if (LayoutObj* box = Find<LayoutObj>(layout)) box->horizontal = horizontal;
}

void XLayout_SetPadding(HXCGUI layout, int left, int top, int right, int bottom) {
    if (LayoutObj* box = Find<LayoutObj>(layout)) box->padding = QMargins(left, top, right, bottom);
}

void XLayout_SetSpace(HXCGUI layout, int space) {
    if (LayoutObj* box = Find<LayoutObj>(layout)) box->spacing = space;
}

void XLayout_SetAlignH(HXCGUI layout, int align) {
    if (LayoutObj* box = Find<LayoutObj>(layout)) box->align_h = align;
}

void XLayout_SetAlignV(HXCGUI layout, int align) {
    if (LayoutObj* box = Find<LayoutObj>(layout)) box->align_v = align;
}

// A box's widgets show only if it and every box above it are visible. Showing or hiding does not
// rearrange, so hidden items keep their space until the next arrange.
void XLayout_Show(HXCGUI layout, bool show) {
    LayoutObj* box = Find<LayoutObj>(layout);
    if (box == nullptr) return;
    box->visible = show;
    bool outer_shown = true;
    for (LayoutObj* at = box->parent; at != nullptr; at = at->parent) outer_shown &= at->visible;
    ApplyShown(box, show && outer_shown);
}

void XLayout_AdjustLayout(HXCGUI layout) {
    LayoutObj* box = Find<LayoutObj>(layout);
    if (box == nullptr) return;
    // Rearrange places the items, and the walk below then lets each element inside, at any depth
    // of nested boxes, arrange its own bound box.
    box->Rearrange();
    // Elements inside may hold boxes of their own.
    std::vector<LayoutObj*> pending{box};
    while (!pending.empty()) {
        LayoutObj* at = pending.back();
        pending.pop_back();
        for (Node* item : at->items) {
            if (auto* widget = dynamic_cast<ItemWidget*>(item)) {
                AdjustHost(widget);
            } else if (auto* child = dynamic_cast<LayoutObj*>(item)) {
                pending.push_back(child);
            }
        }
    }
}

// Works for any widget or box, with no check on type or value; the change is used at the next
// arrange.
void XLayoutItem_SetWidth(HXCGUI item, int type, int value) {
    if (ItemSize* sizes = ItemSizeOf(FindNode(item))) {
        sizes->width_type = type;
        sizes->width_value = value;
    }
}

void XLayoutItem_SetHeight(HXCGUI item, int type, int value) {
    if (ItemSize* sizes = ItemSizeOf(FindNode(item))) {
        sizes->height_type = type;
        sizes->height_value = value;
    }
}
