// List views, lists and list boxes: items built from a template and bound to
// an adapter's columns. An item is built when it first comes into view (or
// when its objects are asked for) and then kept until the view is refilled,
// so a long list costs only what is seen.
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <set>

#include "framework/xcgui/list_internal.h"

namespace orvane::xc {
namespace {

// Right and bottom are computed as left plus width and top plus height, so the edge is exclusive:
// QRect(10, 20, 30, 40) gives {10, 20, 40, 60}, where QRect::right() would give 39.
RECT RectOf(const QRect& rect) {
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// Whether the adapter knows the column (a missing value then shows empty).
bool Knows(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Flat fills that ListWidget::PaintItemBackground uses for pressed (selected) and hovered rows,
// only when no row image was drawn and the background is not transparent.
const QColor kRowHover(229, 241, 251);
const QColor kRowSelected(204, 228, 247);

}  // namespace

// Null is ignored. Every Node among the descendants, and the widget itself, is unregistered at
// once. The widget is only hidden and then deleted by deleteLater once control returns to the
// event loop, so this can run while a handler of that widget is still on the stack.
void DiscardWidget(QWidget* widget) {
    if (widget == nullptr) return;
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (auto* node = dynamic_cast<Node*>(child)) node->Unregister();
    }
    if (auto* node = dynamic_cast<Node*>(widget)) node->Unregister();
    widget->hide();
    widget->deleteLater();
}

// ---------------------------------------------------------------------------

ItemRootWidget::ItemRootWidget(ItemsViewWidget* view_, int group_, int item_, QWidget* parent)
    : ItemWidget(XC_ELE, parent), view(view_), group(group_), item(item_) {
    // Item roots draw no border or focus frame; their owning view paints their background and
    // content.
    draw_border = false;
    draw_focus = false;
}

// A selected item reports PRESSED in place of NORMAL and HOVER, and its other state bits are kept.
// For example, a hovered selected item yields PRESSED, which PaintItemBackground maps to its third
// image list and the selected color.
int ItemRootWidget::State() const {
    int state = ItemWidget::State();
    if (view->Selected(group, item)) {
        state = (state & ~(XC_STATE_NORMAL | XC_STATE_HOVER)) | XC_STATE_PRESSED;
    }
    return state;
}

// Painting is delegated to the owning view, so one view decides how all of its items look.
void ItemRootWidget::PaintDefaultLook(QPainter& painter) {
    view->PaintItemBackground(painter, *this);
}

void ItemRootWidget::PaintContent(QPainter& painter) { view->PaintItemContent(painter, *this); }

// A click selects with notify set, so the view dispatches its select event. A ListWidget also
// calls on_choose.
void ItemRootWidget::OnClicked() { view->Select(group, item, true); }

// ---------------------------------------------------------------------------

ItemsViewWidget::ItemsViewWidget(int kind, QWidget* parent) : ScrollViewWidget(kind, parent) {}

ItemsViewWidget::~ItemsViewWidget() = default;

// If the load fails, the old template is kept and the error is recorded. If it succeeds, every
// built item is discarded because its objects came from the old template, and Relayout then
// rebuilds only the items that are near view.
bool ItemsViewWidget::LoadTemplate(const std::string& file) {
    std::string error;
    auto loaded = LoadItemTemplate(file, &error);
    if (loaded == nullptr) {
        SetLastError(error);
        return false;
    }
    tpl = std::move(loaded);
    ClearBuilt();
    Relayout();
    return true;
}

// Every item root is discarded through DiscardWidget before the map is emptied, so no entry is
// left pointing at a widget that is about to be deleted.
void ItemsViewWidget::ClearBuilt() {
    for (auto& [key, item] : built) DiscardWidget(item.root);
    built.clear();
}

// Without reuse, every item is rebuilt from scratch as it comes into view. With reuse, the keys
// are gathered before Relayout because Relayout erases entries whose slot vanished. Each survivor
// is then rebound and Created is sent again with reused set. The slot is copied because those
// handlers may lay out again and clear places.
void ItemsViewWidget::Refill() {
    if (!reuse) {
        ClearBuilt();
        Relayout();
        return;
    }
    // Items that still exist keep their objects and are only bound again.
    std::vector<Key> kept;
    for (const auto& [key, item] : built) kept.push_back(key);
    Relayout();
    for (const Key& key : kept) {
        auto found = built.find(key);
        const Slot* slot = SlotOf(key.first, key.second);
        if (found == built.end() || slot == nullptr) continue;
        const Slot copy = *slot;
        Bind(found->second, key.first, key.second);
        Created(found->second, copy, true);
    }
}

// A call made while a pass is running only sets again_, and the outer loop repeats until a whole
// pass finishes with no such request. This lets creation handlers inside BuildVisible change the
// view without re-entering the layout in mid-pass.
void ItemsViewWidget::Relayout() {
    if (relaying_) {
        again_ = true;
        return;
    }
    relaying_ = true;
    do {
        again_ = false;
        // Once without a bar; again when the bar that came took width away.
        QSize size = ComputeSlots(width());
        SetTotalSize(size.width(), size.height());
        // When the viewport ended up narrower than the widget, for example after a vertical bar
        // took space from a width of 300, the slots are computed again for the narrower width so
        // that items fit without horizontal scrolling.
        if (viewport->width() != width()) {
            size = ComputeSlots(viewport->width());
            SetTotalSize(size.width(), size.height());
        }
        // slot_index maps (group, item) to an index into places. It must be rebuilt on every pass
        // because ComputeSlots clears places, and SlotOf depends on it.
        slot_index.clear();
        for (std::size_t i = 0; i < places.size(); ++i) {
            slot_index[{places[i].group, places[i].item}] = i;
        }
        // Built items whose slot no longer exists, or whose root is null, are discarded. The
        // others are moved to their new rect and their objects are placed again, without being
        // rebound.
        for (auto it = built.begin(); it != built.end();) {
            const Slot* slot = SlotOf(it->first.first, it->first.second);
            if (slot == nullptr || it->second.root == nullptr) {
                DiscardWidget(it->second.root);
                it = built.erase(it);
                continue;
            }
            it->second.root->setGeometry(slot->rect);
            PlaceObjects(it->second, *slot);
            ++it;
        }
        BuildVisible();
    } while (again_);
    relaying_ = false;
}

// Items are built within a margin of half the viewport height, and at least 40 px, above and below
// the view. With a height of 300 and a scroll position of 1000, the margin is 150 and the range is
// 850 to 1450. The keys are collected first because Build runs handlers.
void ItemsViewWidget::BuildVisible() {
    const int view_h = viewport->height();
    const int margin = std::max(view_h / 2, 40);
    const int top = vbar->pos - margin;
    const int bottom = vbar->pos + view_h + margin;
    std::vector<Key> wanted;
    for (const Slot& slot : places) {
        if (slot.rect.bottom() < top) continue;
        // Both ComputeSlots versions push slots with non-decreasing tops, so the first slot below
        // the range ends the scan.
        if (slot.rect.top() > bottom) break;  // places run top to bottom
        if (built.count({slot.group, slot.item}) == 0) wanted.emplace_back(slot.group, slot.item);
    }
    // A creation handler may change the view: look every slot up afresh.
    for (const Key& key : wanted) {
        const Slot* slot = SlotOf(key.first, key.second);
        if (slot != nullptr && built.count(key) == 0) Build(*slot);
    }
}

// The slot is copied because `at` may point into places, which a handler run from here can clear.
// The entry goes into built before any handler runs, so a nested BuildVisible or Ensure sees the
// item and does not build it twice. build_count also counts rebuilds after ClearBuilt.
void ItemsViewWidget::Build(const Slot& at) {
    const Slot slot = at;
    const Key key{slot.group, slot.item};
    auto* root = new ItemRootWidget(this, slot.group, slot.item, content);
    root->setGeometry(slot.rect);
    Built& item = built[key];
    item.root = root;
    // Without a template, or without a part for this slot, the root stays empty, and the view's
    // PaintItemContent may draw plain text in it.
    if (const XmlNode* part = tpl != nullptr ? PartOf(slot.group, slot.item) : nullptr) {
        std::string error;
        if (!BuildTemplatePart(*tpl, *part, root, &item.objects, &error)) Diagnose(error);
    }
    ++build_count;
    PlaceObjects(item, slot);
    Bind(item, slot.group, slot.item);
    Created(item, slot, false);
}

// Builds an item that has a slot but has not come into view yet, so that its objects can be looked
// up. The lookup is repeated after Build because a creation handler may refill or relayout and
// remove the item, in which case null is returned.
ItemsViewWidget::Built* ItemsViewWidget::Ensure(int group, int item) {
    auto found = built.find({group, item});
    if (found != built.end()) return &found->second;
    const Slot* slot = SlotOf(group, item);
    if (slot == nullptr) return nullptr;
    Build(*slot);
    found = built.find({group, item});
    return found != built.end() ? &found->second : nullptr;
}

// The returned pointer points into places and stays valid only until the next ComputeSlots;
// callers that run handlers copy the Slot first.
const ItemsViewWidget::Slot* ItemsViewWidget::SlotOf(int group, int item) const {
    auto found = slot_index.find({group, item});
    return found != slot_index.end() ? &places[found->second] : nullptr;
}

// Returns false only when the item has no slot. A built item is rebound and repainted.
bool ItemsViewWidget::RefreshOne(int group, int item) {
    if (SlotOf(group, item) == nullptr) return false;
    auto found = built.find({group, item});
    // An item not built yet shows the current values when it is.
    if (found != built.end()) {
        Bind(found->second, group, item);
        if (found->second.root != nullptr) found->second.root->update();
    }
    return true;
}

// Returns the first object with the given item_id whose widget still exists; a negative column
// matches any column. Through Ensure this builds an off-screen item, so lookups also raise
// build_count.
TemplateObject* ItemsViewWidget::FindObject(int group, int item, int item_id, int column) {
    Built* at = Ensure(group, item);
    if (at == nullptr) return nullptr;
    for (TemplateObject& object : at->objects) {
        if (object.item_id == item_id && (column < 0 || object.column == column) &&
            !object.object.isNull()) {
            return &object;
        }
    }
    return nullptr;
}

// Walks up from the widget until it reaches this view or the top of the tree. The first item root
// owned by this view gives the group and item; item roots owned by other views are skipped. A null
// widget, or one outside the view, gives false and leaves the outputs untouched.
bool ItemsViewWidget::ItemOf(const QWidget* widget, int* group, int* item) const {
    for (const QWidget* at = widget; at != nullptr && at != this; at = at->parentWidget()) {
        if (auto* root = dynamic_cast<const ItemRootWidget*>(at);
            root != nullptr && root->view == this) {
            if (group != nullptr) *group = root->group;
            if (item != nullptr) *item = root->item;
            return true;
        }
    }
    return false;
}

// Scrolling changes no slot, so it only builds the items that have newly come into range.
void ItemsViewWidget::Scrolled() { BuildVisible(); }

// A resize can change how many items fit in a row and how wide the slots are, so everything is
// laid out again.
void ItemsViewWidget::Resized() { Relayout(); }

// ---------------------------------------------------------------------------

ListViewWidget::ListViewWidget(QWidget* parent) : ItemsViewWidget(XC_LISTVIEW, parent) {}

ListViewWidget::~ListViewWidget() {
    ClearBuilt();
    DropAdapter(adapter);
}

// Even when the same adapter is passed, the selection is reset and all items are discarded and
// laid out again, so this also serves as a full reload.
void ListViewWidget::SetAdapter(ListViewAdapter* next) {
    if (next != adapter) {
        HoldAdapter(next);
        DropAdapter(adapter);
        adapter = next;
    }
    sel_group = sel_item = -1;
    ClearBuilt();
    Relayout();
}

QSize ListViewWidget::ComputeSlots(int width) {
    places.clear();
    if (adapter == nullptr) return {0, 0};
    // Items per row is (width + column_space) / (item_w + column_space), with a minimum of 1. With
    // a width of 320, item_w 100 and a space of 10, that is 330 / 110 = 3, because the last item
    // needs no trailing space.
    const int per_row = std::max(1, (width + column_space) / std::max(1, item_w + column_space));
    int y = 0;
    for (int g = 0; g < static_cast<int>(adapter->groups.size()); ++g) {
        if (group_h > 0) {
            // Group header slots have item -1 and span the full row. When group_h is 0, no header
            // slot exists, so the group template part is never built.
            places.push_back({g, -1, QRect(0, y, std::max(width, item_w), group_h)});
            y += group_h + row_space;
        }
        const int count =
            static_cast<int>(adapter->groups[static_cast<std::size_t>(g)].items.size());
        for (int i = 0; i < count; ++i) {
            places.push_back({g, i,
                              QRect((i % per_row) * (item_w + column_space),
                                    y + (i / per_row) * (item_h + row_space), item_w, item_h)});
        }
        // Rounds the row count up: 7 items at 3 per row take 3 rows. An empty group adds no
        // height.
        y += (count + per_row - 1) / per_row * (item_h + row_space);
    }
    // The trailing row_space is dropped from the height, and the width is at least item_w, so a
    // single item wider than the view can be scrolled to.
    return {std::max(width, item_w), std::max(0, y - row_space)};
}

const XmlNode* ListViewWidget::PartOf(int, int item) const {
    // Slots with item < 0 are group headers and use the group part. A part with an empty tag
    // counts as absent.
    const XmlNode& part = item < 0 ? tpl->group : tpl->item;
    return part.tag.isEmpty() ? nullptr : &part;
}

// A value present in the row is shown. A binding that names one of the adapter's known columns but
// has no value in this row is shown with a null cell, which matters when a reused item is rebound.
// A binding the adapter does not know is left as it is.
void ListViewWidget::Bind(Built& at, int group, int item) {
    const Row* row = adapter != nullptr ? adapter->RowOf(group, item) : nullptr;
    if (row == nullptr || tpl == nullptr) return;
    const auto& names = item < 0 ? adapter->group_columns : adapter->item_columns;
    for (const TemplateObject& object : at.objects) {
        if (object.binding.empty()) continue;
        auto found = row->find(object.binding);
        if (found != row->end()) {
            ShowCell(*tpl, object, &found->second);
        } else if (Knows(names, object.binding)) {
            ShowCell(*tpl, object, nullptr);
        }
    }
}

// The info struct lives on the stack and is only valid during dispatch. The last argument is 1
// when Refill rebinds a kept item and 0 on first build, and the handled flag is not read.
void ListViewWidget::Created(Built& at, const Slot& slot, bool reused) {
    listView_item_i info{slot.group,
                         slot.item,
                         0,
                         at.root != nullptr ? at.root->State() : XC_STATE_NORMAL,
                         RectOf(slot.rect),
                         HandleOf<HXCGUI>(at.root)};
    bool handled = false;
    DispatchElement(id(), XE_LISTVIEW_TEMP_CREATE_END, static_cast<XcArg>(id()),
                    reinterpret_cast<XcArg>(&info), reused ? 1 : 0, &handled);
}

// Does nothing when the selection is unchanged. Only the old and new items that are currently
// built are told their state changed; items built later read the selection through State(). The
// API setters pass notify as false, so no event is sent for them.
void ListViewWidget::Select(int group, int item, bool notify) {
    if (group == sel_group && item == sel_item) return;
    const Key before{sel_group, sel_item};
    sel_group = group;
    sel_item = item;
    for (const Key& key : {before, Key{group, item}}) {
        auto found = built.find(key);
        if (found != built.end() && found->second.root != nullptr) {
            found->second.root->StateChanged();
        }
    }
    if (!notify) return;
    bool handled = false;
    DispatchElement(id(), XE_LISTVIEW_SELECT, static_cast<XcArg>(id()), group, item, &handled);
}

// ---------------------------------------------------------------------------

ListHeaderWidget::ListHeaderWidget(ListWidget* list) : ItemWidget(XC_ELE, list), list_(list) {
    draw_focus = false;
}

void ListHeaderWidget::PaintContent(QPainter& painter) {
    // For each effective column the draw event is dispatched first, with the painter saved and
    // restored so that a handler's changes do not leak into the default drawing. A handled column
    // is skipped. Otherwise the header map's text for the column name is drawn, unless a top-level
    // header template object occupies that column.
    const auto columns = list_->Effective();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const QRect cell = list_->HeaderCell(c);
        list_header_item_i info{c,
                                0,
                                false,
                                0,
                                c,
                                XC_STATE_NORMAL,
                                RectOf(cell),
                                HandleOf<HXCGUI>(this),
                                columns[static_cast<std::size_t>(c)].name};
        DrawObj draw(&painter, rect());
        bool handled = false;
        painter.save();
        list_->DispatchElement(list_->id(), XE_LIST_HEADER_DRAWITEM,
                               static_cast<XcArg>(list_->id()), static_cast<XcArg>(draw.id()),
                               reinterpret_cast<XcArg>(&info), &handled);
        painter.restore();
        if (handled) continue;
        const bool templated = std::any_of(objects.begin(), objects.end(),
                                           [c](const auto& o) { return o.top && o.column == c; });
        if (templated || list_->map == nullptr) continue;
        if (const Cell* value = list_->map->Get(info.name)) {
            painter.setFont(EffectiveFont());
            painter.setPen(text_color_);
            painter.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             Q(value->text));
        }
    }
}

void ListHeaderWidget::mousePressEvent(QMouseEvent* event) {
    // A left press within 3 px of a column's right edge starts a width drag when dragging is
    // enabled; where edges overlap, the later column wins. The header is itself shifted by the
    // horizontal scroll, so local x matches ColumnX without an offset. Other presses are ignored
    // so they reach the parent.
    const int x = static_cast<int>(event->position().x());
    drag_column_ = -1;
    if (event->button() == Qt::LeftButton && list_->drag_width) {
        for (int c = 0; c < static_cast<int>(list_->columns.size()); ++c) {
            const int edge = list_->ColumnX(c) + list_->columns[static_cast<std::size_t>(c)].width;
            if (std::abs(x - edge) <= 3) drag_column_ = c;
        }
    }
    if (drag_column_ < 0) {
        event->ignore();
        return;
    }
    event->accept();
}

void ListHeaderWidget::mouseMoveEvent(QMouseEvent* event) {
    if (drag_column_ < 0 || drag_column_ >= static_cast<int>(list_->columns.size())) {
        event->ignore();
        return;
    }
    event->accept();
    const int x = static_cast<int>(event->position().x());
    // The new width is the cursor x minus the column's start, with a minimum of 8 px: a column
    // starting at 100 with the cursor at 150 becomes 50 wide. The header and the rows are then
    // laid out again because every later column shifts.
    list_->columns[static_cast<std::size_t>(drag_column_)].width =
        std::max(8, x - list_->ColumnX(drag_column_));
    list_->LayoutHeader();
    list_->Relayout();
}

void ListHeaderWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_column_ < 0) {
        event->ignore();
        return;
    }
    // Release ends the drag; only a press on an edge starts a new one.
    drag_column_ = -1;
    event->accept();
}

// ---------------------------------------------------------------------------

ListWidget::ListWidget(int kind, QWidget* parent)
    : ItemsViewWidget(kind, parent), header(new ListHeaderWidget(this)) {
    // List boxes have no header. Its height is set to 0 before top_inset copies it, so the rows
    // start at the top.
    if (is_box()) {
        header_h = 0;
        header->hide();
    }
    top_inset = header_h;
    ArrangeBars();
    LayoutHeader();
}

ListWidget::~ListWidget() {
    ClearBuilt();
    DropAdapter(table);
    DropAdapter(map);
}

std::vector<ListWidget::Column> ListWidget::Effective() const {
    // A list box acts as one column that spans the viewport and reads the bind_name column. Lists
    // use their columns. Both are returned by value.
    if (is_box()) return {{viewport->width(), bind_name}};
    return columns;
}

int ListWidget::ColumnX(int column) const {
    // The start of a column is the sum of the widths before it, stopping at the column count, so
    // an index past the end gives the total width: widths 80 and 120 give ColumnX(2) = 200.
    int x = 0;
    for (int c = 0; c < column && c < static_cast<int>(columns.size()); ++c) {
        x += columns[static_cast<std::size_t>(c)].width;
    }
    return x;
}

QRect ListWidget::HeaderCell(int column) const {
    const auto effective = Effective();
    // An index outside the effective columns gives an empty rect.
    if (column < 0 || column >= static_cast<int>(effective.size())) return {};
    return QRect(ColumnX(column), 0, effective[static_cast<std::size_t>(column)].width, header_h);
}

void ListWidget::SetAdapter(TableAdapter* next) {
    if (next != table) {
        HoldAdapter(next);
        DropAdapter(table);
        table = next;
    }
    // Setting the table, even the same one again, clears the selected row and rebuilds every item.
    sel_item = -1;
    ClearBuilt();
    Relayout();
}

void ListWidget::SetHeaderAdapter(MapAdapter* next) {
    if (next != map) {
        HoldAdapter(next);
        DropAdapter(map);
        map = next;
    }
    // The header objects are rebuilt so they bind against the new map.
    RebuildHeader();
}

void ListWidget::SetHeaderHeight(int height) {
    // List boxes keep no header. A negative height becomes 0, and top_inset follows it so the rows
    // start below the header.
    if (is_box()) return;
    header_h = std::max(0, height);
    top_inset = header_h;
    ArrangeBars();
    LayoutHeader();
    Relayout();
}

void ListWidget::LayoutHeader() {
    int total = 0;
    for (const Column& column : columns) total += column.width;
    // The header moves left by the horizontal scroll position so its cells stay over their
    // columns, and it is at least as wide as the widget or the columns combined.
    header->setGeometry(-hbar->pos, 0, std::max(width(), total), header_h);
    for (const TemplateObject& object : header->objects) {
        if (!object.top || object.column < 0 || object.object.isNull()) continue;
        // Header objects for columns that no longer exist are hidden. The rest take their cell and
        // are shown only when their own shown() flag allows it.
        if (object.column >= static_cast<int>(columns.size())) {
            object.object->hide();
            continue;
        }
        object.object->setGeometry(HeaderCell(object.column));
        object.object->setVisible(object.object->shown());
    }
    header->update();
}

// Old top-level objects and every direct child of the header are discarded, then the header part
// is built again from the template, filled from the map and laid out. The per-column create events
// come last, so their rects and objects are already current.
void ListWidget::RebuildHeader() {
    if (is_box()) return;
    for (const TemplateObject& object : header->objects) {
        if (object.top && !object.object.isNull()) DiscardWidget(object.object.data());
    }
    header->objects.clear();
    // Objects placed by a template layout are children of the header too.
    for (QWidget* child : header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        DiscardWidget(child);
    }
    if (tpl != nullptr && !tpl->header.tag.isEmpty()) {
        std::string error;
        if (!BuildTemplatePart(*tpl, tpl->header, header, &header->objects, &error)) {
            Diagnose(error);
        }
    }
    for (const TemplateObject& object : header->objects) {
        if (object.binding.empty() || map == nullptr) continue;
        ShowCell(*tpl, object, map->Get(object.binding));
    }
    LayoutHeader();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        list_header_item_i info{c,
                                0,
                                false,
                                0,
                                c,
                                XC_STATE_NORMAL,
                                RectOf(HeaderCell(c)),
                                HandleOf<HXCGUI>(header),
                                columns[static_cast<std::size_t>(c)].name};
        bool handled = false;
        DispatchElement(id(), XE_LIST_HEADER_TEMP_CREATE_END, static_cast<XcArg>(id()),
                        reinterpret_cast<XcArg>(&info), 0, &handled);
    }
}

QSize ListWidget::ComputeSlots(int width) {
    places.clear();
    if (table == nullptr) return {0, 0};
    // A list row is as wide as the view or all columns combined, whichever is wider. A list box
    // row is as wide as the view.
    int row_w = width;
    if (!is_box()) {
        int total = 0;
        for (const Column& column : columns) total += column.width;
        row_w = std::max(width, total);
    }
    int y = 0;
    const int count = static_cast<int>(table->rows.size());
    for (int r = 0; r < count; ++r) {
        // The selected row gets sel_h. With 3 rows, row_h 20, sel_h 30, row 1 selected and a space
        // of 2, the tops are 0, 22 and 54, and the height is 76 - 2 = 74.
        const int h = r == sel_item ? sel_h : row_h;
        places.push_back({0, r, QRect(0, y, row_w, h)});
        y += h + row_space;
    }
    return {row_w, std::max(0, y - row_space)};
}

const XmlNode* ListWidget::PartOf(int, int) const {
    return tpl->item.tag.isEmpty() ? nullptr : &tpl->item;
}

// Each top-level object fills its column cell at the full row height. In a list box it spans the
// whole row, and objects for columns past the effective count are hidden.
void ListWidget::PlaceObjects(Built& at, const Slot& slot) {
    const auto effective = Effective();
    for (const TemplateObject& object : at.objects) {
        if (!object.top || object.column < 0 || object.object.isNull()) continue;
        if (object.column >= static_cast<int>(effective.size())) {
            object.object->hide();
            continue;
        }
        const int width =
            is_box() ? slot.rect.width() : effective[static_cast<std::size_t>(object.column)].width;
        object.object->setGeometry(ColumnX(object.column), 0, width, slot.rect.height());
        object.object->setVisible(object.object->shown());
    }
}

// Works like the list view's Bind, except that a missing value is shown empty only when the table
// has that column, and the group is ignored because every row is in group 0.
void ListWidget::Bind(Built& at, int, int row) {
    if (table == nullptr || tpl == nullptr) return;
    for (const TemplateObject& object : at.objects) {
        if (object.binding.empty()) continue;
        if (const Cell* cell = table->At(row, object.binding)) {
            ShowCell(*tpl, object, cell);
        } else if (table->HasColumn(object.binding)) {
            ShowCell(*tpl, object, nullptr);
        }
    }
}

void ListWidget::Created(Built& at, const Slot& slot, bool reused) {
    // List boxes send no creation event. Lists send XE_LIST_TEMP_CREATE_END with -1 as the column
    // and 1 as the last argument when a kept row is reused.
    if (is_box()) return;
    list_item_i info{slot.item,
                     -1,
                     0,
                     at.root != nullptr ? at.root->State() : XC_STATE_NORMAL,
                     RectOf(slot.rect),
                     HandleOf<HXCGUI>(at.root)};
    bool handled = false;
    DispatchElement(id(), XE_LIST_TEMP_CREATE_END, static_cast<XcArg>(id()),
                    reinterpret_cast<XcArg>(&info), reused ? 1 : 0, &handled);
}

void ListWidget::Resized() {
    // The header is laid out first so that it follows the new width and scroll offset before the
    // rows are laid out or built.
    LayoutHeader();
    ItemsViewWidget::Resized();
}

void ListWidget::Scrolled() {
    LayoutHeader();
    ItemsViewWidget::Scrolled();
}

void ListWidget::Select(int, int row, bool notify) {
    // Choosing the current row sends no select event. When notify is set, it still reaches
    // on_choose.
    if (row == sel_item) {
        // Choosing the current row again still closes a drop-down.
        if (notify && on_choose) on_choose(row);
        return;
    }
    const int before = sel_item;
    // sel_group is 0 for a row and -1 for no selection, matching the keys used in built.
    sel_group = row >= 0 ? 0 : -1;
    sel_item = row;
    // The selected row can have its own height, so the rows below it move and the slots must be
    // computed again.
    if (sel_h != row_h) {
        Relayout();
    }
    for (int key : {before, row}) {
        auto found = built.find({0, key});
        if (found != built.end() && found->second.root != nullptr) {
            found->second.root->StateChanged();
        }
    }
    if (!notify) return;
    // The select handler may destroy this list; the guard stops on_choose from running on a
    // deleted widget.
    QPointer<ListWidget> self(this);
    bool handled = false;
    DispatchElement(id(), is_box() ? XE_LISTBOX_SELECT : XE_LIST_SELECT, static_cast<XcArg>(id()),
                    before, row, &handled);
    if (!self.isNull() && on_choose) on_choose(row);
}

void ListWidget::PaintItemBackground(QPainter& painter, const ItemRootWidget& root) {
    const int state = root.State();
    // The state becomes an index into row_images: 0 for normal, 1 for hover and 2 for pressed,
    // which includes the selected row.
    const int index = state & XC_STATE_PRESSED ? 2 : state & XC_STATE_HOVER ? 1 : 0;
    bool drew = false;
    // Every image added for that state is drawn in order, and ids that no longer resolve are
    // skipped. The flat colors apply only if none of them drew; normal rows get no fill.
    for (const ImageRef& ref : row_images[static_cast<std::size_t>(index)]) {
        if (ImageObj* image = ImageById(ref.get())) {
            DrawImage(painter, *image, root.rect());
            drew = true;
        }
    }
    if (drew || bk_transparent) return;
    if (index == 2) {
        painter.fillRect(root.rect(), kRowSelected);
    } else if (index == 1) {
        painter.fillRect(root.rect(), kRowHover);
    }
}

void ListWidget::PaintItemContent(QPainter& painter, const ItemRootWidget& root) {
    if (table == nullptr) return;
    auto found = built.find({root.group, root.item});
    if (found == built.end()) return;
    const auto& objects = found->second.objects;
    const auto effective = Effective();
    painter.setFont(EffectiveFont());
    painter.setPen(text_color_);
    // Columns without template objects show their text plainly.
    for (int c = 0; c < static_cast<int>(effective.size()); ++c) {
        // A list column gets plain text only when no template object belongs to it. In a list box,
        // any template object suppresses the text. The text is inset by 4 px on each side.
        const bool templated = is_box() ? !objects.empty()
                                        : std::any_of(objects.begin(), objects.end(),
                                                      [c](const auto& o) { return o.column == c; });
        if (templated) continue;
        const Cell* cell = table->At(root.item, effective[static_cast<std::size_t>(c)].name);
        if (cell == nullptr || cell->text.empty()) continue;
        const int width = is_box() ? root.width() : effective[static_cast<std::size_t>(c)].width;
        painter.drawText(QRect(ColumnX(c) + 4, 0, width - 8, root.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, Q(cell->text));
    }
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

template <class W, class... Args>
W* CreateView(int x, int y, int width, int height, HXCGUI parent, Args... args) {
    LayoutObj* layout = nullptr;
    // The parent handle resolves to a host widget, a layout or both. Creation fails only when
    // neither is found, and a negative size becomes 0.
    QWidget* host = ItemWidget::ParentWidgetOf(parent, &layout);
    if (host == nullptr && layout == nullptr) return nullptr;
    auto* widget = new W(args..., host);
    widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
    widget->Place(layout);
    return widget;
}

ListViewWidget* LView(HELE handle) { return Find<ListViewWidget>(handle); }
ListWidget* List(HELE handle) { return Find<ListWidget>(handle); }
// Accepts only list widgets created as list boxes, so the XListBox calls reject plain lists.
ListWidget* Box(HELE handle) {
    ListWidget* list = Find<ListWidget>(handle);
    return list != nullptr && list->is_box() ? list : nullptr;
}

// Gives null for handles that are not widget nodes, which makes ItemOf return false.
const QWidget* WidgetOfHandle(HXCGUI object) { return dynamic_cast<QWidget*>(FindNode(object)); }

}  // namespace

// ---------------------------------------------------------------------------
// List views

HELE XListView_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HELE>(CreateView<ListViewWidget>(x, y, width, height, parent));
}

bool XListView_SetItemTemplateXML(HELE view, std::string_view file) {
    ListViewWidget* widget = LView(view);
    return widget != nullptr && widget->LoadTemplate(std::string(file));
}

// The new adapter is bound right away, which also resets the selection and rebuilds the items.
HXCGUI XListView_CreateAdapter(HELE view) {
    ListViewWidget* widget = LView(view);
    if (widget == nullptr) return nullptr;
    auto* adapter = new ListViewAdapter();
    widget->SetAdapter(adapter);
    return HandleOf<HXCGUI>(adapter);
}

bool XListView_BindAdapter(HELE view, HXCGUI adapter) {
    ListViewWidget* widget = LView(view);
    auto* object = Find<ListViewAdapter>(adapter);
    if (widget == nullptr || object == nullptr) return false;
    widget->SetAdapter(object);
    return true;
}

HXCGUI XListView_GetAdapter(HELE view) {
    ListViewWidget* widget = LView(view);
    return widget != nullptr ? HandleOf<HXCGUI>(widget->adapter) : nullptr;
}

void XListView_SetItemSize(HELE view, int width, int height) {
    if (ListViewWidget* widget = LView(view)) {
        // Item sizes are kept at 1 or more; any change lays out the view again.
        widget->item_w = std::max(1, width);
        widget->item_h = std::max(1, height);
        widget->Relayout();
    }
}

void XListView_GetItemSize(HELE view, int* width, int* height) {
    ListViewWidget* widget = LView(view);
    if (width != nullptr) *width = widget != nullptr ? widget->item_w : 0;
    if (height != nullptr) *height = widget != nullptr ? widget->item_h : 0;
}

void XListView_SetGroupHeight(HELE view, int height) {
    if (ListViewWidget* widget = LView(view)) {
        widget->group_h = std::max(0, height);
        widget->Relayout();
    }
}

int XListView_GetGroupHeight(HELE view) {
    ListViewWidget* widget = LView(view);
    return widget != nullptr ? widget->group_h : 0;
}

void XListView_SetRowSpace(HELE view, int space) {
    if (ListViewWidget* widget = LView(view)) {
        widget->row_space = std::max(0, space);
        widget->Relayout();
    }
}

void XListView_SetColumnSpace(HELE view, int space) {
    if (ListViewWidget* widget = LView(view)) {
        widget->column_space = std::max(0, space);
        widget->Relayout();
    }
}

void XListView_EnableMultiSel(HELE view, bool enable) {
    if (ListViewWidget* widget = LView(view)) widget->multi_sel = enable;
}

// The selection is checked after Refill because the slot index is rebuilt there. A selected item
// whose slot went away leaves the selection as (-1, -1) without any event.
void XListView_RefreshData(HELE view) {
    ListViewWidget* widget = LView(view);
    if (widget == nullptr) return;
    widget->Refill();
    // A selected item that went away leaves nothing selected.
    if (widget->SlotOf(widget->sel_group, widget->sel_item) == nullptr) {
        widget->sel_group = widget->sel_item = -1;
    }
}

bool XListView_RefreshItem(HELE view, int group, int item) {
    ListViewWidget* widget = LView(view);
    return widget != nullptr && widget->RefreshOne(group, item);
}

// Builds the item if it has not been built yet, so objects of off-screen items can be fetched. An
// item of -1 looks in the group header's objects.
HXCGUI XListView_GetTemplateObject(HELE view, int group, int item, int item_id) {
    ListViewWidget* widget = LView(view);
    TemplateObject* object =
        widget != nullptr ? widget->FindObject(group, item, item_id, -1) : nullptr;
    return object != nullptr ? HandleOf<HXCGUI>(object->object.data()) : nullptr;
}

HXCGUI XListView_GetTemplateObjectGroup(HELE view, int group, int item_id) {
    return XListView_GetTemplateObject(view, group, -1, item_id);
}

bool XListView_GetItemIDFromHXCGUI(HELE view, HXCGUI object, int* group, int* item) {
    ListViewWidget* widget = LView(view);
    return widget != nullptr && widget->ItemOf(WidgetOfHandle(object), group, item);
}

bool XListView_SetSelectItem(HELE view, int group, int item) {
    ListViewWidget* widget = LView(view);
    // Group header slots (item < 0) and items without a slot cannot be selected. No select event
    // is sent.
    if (widget == nullptr || widget->SlotOf(group, item) == nullptr || item < 0) return false;
    widget->Select(group, item, false);
    return true;
}

bool XListView_GetSelectItem(HELE view, int* group, int* item) {
    ListViewWidget* widget = LView(view);
    const int g = widget != nullptr ? widget->sel_group : -1;
    const int i = widget != nullptr ? widget->sel_item : -1;
    if (group != nullptr) *group = g;
    if (item != nullptr) *item = i;
    // Returns true only when an item is selected; the outputs are still written when nothing is.
    return i >= 0;
}

void XListView_CancelSelectItem(HELE view) {
    if (ListViewWidget* widget = LView(view)) widget->Select(-1, -1, false);
}

// build_count grows with every build, including rebuilds after a reload, so it shows how many
// items were actually built.
int XListView_GetBuildCount(HELE view) {
    ListViewWidget* widget = LView(view);
    return widget != nullptr ? widget->build_count : 0;
}

// ---------------------------------------------------------------------------
// Lists

HELE XList_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HELE>(CreateView<ListWidget>(x, y, width, height, parent, XC_LIST));
}

bool XList_SetItemTemplateXML(HELE list, std::string_view file) {
    ListWidget* widget = List(list);
    // The header part comes from the same template file, so the header is rebuilt after the item
    // template loads.
    if (widget == nullptr || !widget->LoadTemplate(std::string(file))) return false;
    widget->RebuildHeader();
    return true;
}

int XList_AddColumn(HELE list, int width, std::string_view name) {
    ListWidget* widget = List(list);
    if (widget == nullptr || widget->is_box()) return -1;
    // A negative width becomes 0. The returned value is the new column's index, or -1 for list
    // boxes and unknown handles.
    widget->columns.push_back({std::max(0, width), std::string(name)});
    widget->RebuildHeader();
    widget->Relayout();
    return static_cast<int>(widget->columns.size()) - 1;
}

int XList_GetColumnCount(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr ? static_cast<int>(widget->columns.size()) : 0;
}

void XList_DeleteColumnAll(HELE list) {
    ListWidget* widget = List(list);
    if (widget == nullptr || widget->is_box()) return;
    widget->columns.clear();
    widget->RebuildHeader();
    widget->Relayout();
}

HXCGUI XList_CreateAdapter(HELE list) {
    ListWidget* widget = List(list);
    if (widget == nullptr) return nullptr;
    auto* table = new TableAdapter();
    widget->SetAdapter(table);
    return HandleOf<HXCGUI>(table);
}

HXCGUI XList_CreateAdapterHeader(HELE list) {
    ListWidget* widget = List(list);
    if (widget == nullptr || widget->is_box()) return nullptr;
    auto* map = new MapAdapter();
    widget->SetHeaderAdapter(map);
    return HandleOf<HXCGUI>(map);
}

bool XList_BindAdapter(HELE list, HXCGUI table) {
    ListWidget* widget = List(list);
    auto* object = Find<TableAdapter>(table);
    if (widget == nullptr || object == nullptr) return false;
    widget->SetAdapter(object);
    return true;
}

bool XList_BindAdapterHeader(HELE list, HXCGUI map) {
    ListWidget* widget = List(list);
    auto* object = Find<MapAdapter>(map);
    if (widget == nullptr || object == nullptr || widget->is_box()) return false;
    widget->SetHeaderAdapter(object);
    return true;
}

HXCGUI XList_GetAdapter(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr ? HandleOf<HXCGUI>(widget->table) : nullptr;
}

HXCGUI XList_GetAdapterHeader(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr ? HandleOf<HXCGUI>(widget->map) : nullptr;
}

HELE XList_GetHeaderHELE(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr && !widget->is_box() ? HandleOf<HELE>(widget->header) : nullptr;
}

void XList_SetHeaderHeight(HELE list, int height) {
    if (ListWidget* widget = List(list)) widget->SetHeaderHeight(height);
}

int XList_GetHeaderHeight(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr ? widget->header_h : 0;
}

void XList_SetItemHeightDefault(HELE list, int height, int selected_height) {
    if (ListWidget* widget = List(list)) {
        widget->row_h = std::max(1, height);
        // Both heights are kept at 1 or more. When they differ, each selection change lays out the
        // rows again.
        widget->sel_h = std::max(1, selected_height);
        widget->Relayout();
    }
}

void XList_SetRowSpace(HELE list, int space) {
    if (ListWidget* widget = List(list)) {
        widget->row_space = std::max(0, space);
        widget->Relayout();
    }
}

void XList_EnableMultiSel(HELE list, bool enable) {
    if (ListWidget* widget = List(list)) widget->multi_sel = enable;
}

void XList_EnableDragChangeColumnWidth(HELE list, bool enable) {
    if (ListWidget* widget = List(list)) widget->drag_width = enable;
}

void XList_EnableFixedRowBottom(HELE list, bool enable) {
    if (ListWidget* widget = List(list)) {
        widget->bar_by_top = enable;
        widget->ArrangeBars();
    }
}

void XList_EnablemTemplateReuse(HELE list, bool enable) {
    // Only read by Refill, which decides whether existing rows are rebound or rebuilt.
    if (ListWidget* widget = List(list)) widget->reuse = enable;
}

void XList_RefreshData(HELE list) {
    if (ListWidget* widget = List(list)) {
        // A selected row index past the table's new row count is cleared before Refill lays out,
        // so the old selected height is not applied to a row that no longer exists.
        if (widget->sel_item >= XAdTable_GetCount(HandleOf<HXCGUI>(widget->table))) {
            widget->sel_item = -1;
            widget->sel_group = -1;
        }
        widget->Refill();
        // The header is rebuilt too, so the map's current values are shown.
        widget->RebuildHeader();
    }
}

bool XList_RefreshItem(HELE list, int row) {
    ListWidget* widget = List(list);
    return widget != nullptr && widget->RefreshOne(0, row);
}

// The column narrows the match, and a negative column accepts any. Rows are always in group 0.
HXCGUI XList_GetTemplateObject(HELE list, int row, int column, int item_id) {
    ListWidget* widget = List(list);
    TemplateObject* object =
        widget != nullptr ? widget->FindObject(0, row, item_id, column) : nullptr;
    return object != nullptr ? HandleOf<HXCGUI>(object->object.data()) : nullptr;
}

HXCGUI XList_GetHeaderTemplateObject(HELE list, int column, int item_id) {
    ListWidget* widget = List(list);
    if (widget == nullptr) return nullptr;
    for (const TemplateObject& object : widget->header->objects) {
        if (object.item_id == item_id && (column < 0 || object.column == column) &&
            !object.object.isNull()) {
            return HandleOf<HXCGUI>(object.object.data());
        }
    }
    return nullptr;
}

int XList_GetItemIndexFromHXCGUI(HELE list, HXCGUI object) {
    ListWidget* widget = List(list);
    int row = -1;
    // Returns -1 when the object is not inside a row of this list.
    if (widget == nullptr || !widget->ItemOf(WidgetOfHandle(object), nullptr, &row)) return -1;
    return row;
}

bool XList_SetSelectItem(HELE list, int row) {
    ListWidget* widget = List(list);
    // Only rows with a slot can be selected, so -1 returns false; XList_CancelSelectItem clears
    // the selection. No event is sent.
    if (widget == nullptr || widget->SlotOf(0, row) == nullptr) return false;
    widget->Select(0, row, false);
    return true;
}

int XList_GetSelectItem(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr ? widget->sel_item : -1;
}

void XList_CancelSelectItem(HELE list) {
    if (ListWidget* widget = List(list)) widget->Select(-1, -1, false);
}

int XList_GetBuildCount(HELE list) {
    ListWidget* widget = List(list);
    return widget != nullptr ? widget->build_count : 0;
}

// ---------------------------------------------------------------------------
// List boxes

HELE XListBox_Create(int x, int y, int width, int height, HXCGUI parent) {
    return HandleOf<HELE>(CreateView<ListWidget>(x, y, width, height, parent, XC_LISTBOX));
}

bool XListBox_SetItemTemplateXML(HELE box, std::string_view file) {
    ListWidget* widget = Box(box);
    return widget != nullptr && widget->LoadTemplate(std::string(file));
}

HXCGUI XListBox_CreateAdapter(HELE box) {
    // Each XListBox wrapper first checks the list box kind and then forwards to the matching XList
    // call.
    return Box(box) != nullptr ? XList_CreateAdapter(box) : nullptr;
}

bool XListBox_BindAdapter(HELE box, HXCGUI table) {
    return Box(box) != nullptr && XList_BindAdapter(box, table);
}

HXCGUI XListBox_GetAdapter(HELE box) {
    return Box(box) != nullptr ? XList_GetAdapter(box) : nullptr;
}

void XListBox_SetItemHeightDefault(HELE box, int height, int selected_height) {
    if (Box(box) != nullptr) XList_SetItemHeightDefault(box, height, selected_height);
}

void XListBox_SetRowSpace(HELE box, int space) {
    if (Box(box) != nullptr) XList_SetRowSpace(box, space);
}

void XListBox_AddItemBkImage(HELE box, int state, HIMAGE image) {
    ListWidget* widget = Box(box);
    if (widget == nullptr) return;
    const auto id = reinterpret_cast<std::uintptr_t>(image);
    if (ImageById(id) == nullptr) return;
    // The image is added to the list for every state bit that is set: HOVER|PRESSED adds it to
    // both the hover and the pressed lists. Images that do not resolve are ignored.
    const int states[] = {XC_STATE_NORMAL, XC_STATE_HOVER, XC_STATE_PRESSED};
    for (std::size_t i = 0; i < 3; ++i) {
        if (state & states[i]) widget->row_images[i].emplace_back(id);
    }
    // The content and every built row are repainted, because each row paints its own background.
    widget->content->update();
    for (auto& [key, item] : widget->built) {
        if (item.root != nullptr) item.root->update();
    }
}

bool XListBox_SetSelectItem(HELE box, int row) {
    return Box(box) != nullptr && XList_SetSelectItem(box, row);
}

int XListBox_GetSelectItem(HELE box) { return Box(box) != nullptr ? XList_GetSelectItem(box) : -1; }

int XListBox_GetCount(HELE box) {
    ListWidget* widget = Box(box);
    // The count comes from the bound table adapter, not from the rows that are built.
    return widget != nullptr ? XAdTable_GetCount(HandleOf<HXCGUI>(widget->table)) : 0;
}

void XListBox_RefreshData(HELE box) {
    if (Box(box) != nullptr) XList_RefreshData(box);
}
