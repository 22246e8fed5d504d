// The list family behind xcgui_list.h: adapters, item templates, scroll bars,
// scroll views and the views built from templates. Private to the facade.
#pragma once

#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/xcgui/internal.h"

namespace orvane::xc {

// ---------------------------------------------------------------------------
// XML documents as the loader reads them (layouts and item templates).

struct XmlNode {
    QString tag;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<XmlNode> children;
    qint64 line = 0;

    const QString* Attr(const char* name) const {
        for (const auto& [key, value] : attributes) {
            if (key == QLatin1String(name)) return &value;
        }
        return nullptr;
    }
};

bool ReadXml(const std::string& path, XmlNode* root, std::string* error);

// ---------------------------------------------------------------------------
// Adapters

// A counted reference on a picture that follows copies.
class ImageRef {
  public:
    ImageRef() = default;
    explicit ImageRef(std::uintptr_t id) { Reset(id); }
    ImageRef(const ImageRef& other) { Reset(other.id_); }
    ImageRef& operator=(const ImageRef& other) {
        Reset(other.id_);
        return *this;
    }
    ~ImageRef() { DropImage(id_); }
    void Reset(std::uintptr_t id) {
        if (id == id_) return;
        HoldImage(id);
        const std::uintptr_t old = id_;
        id_ = ImageById(id) != nullptr ? id : 0;
        DropImage(old);
    }
    std::uintptr_t get() const { return ImageById(id_) != nullptr ? id_ : 0; }

  private:
    std::uintptr_t id_ = 0;
};

struct Cell {
    std::string text;
    ImageRef image;
    bool has_number = false;
    int number = 0;
};
using Row = std::map<std::string, Cell, std::less<>>;

class AdapterObj : public Node {
  public:
    explicit AdapterObj(int type) : Node(type) {}
    // Views bound to the adapter; it goes with the last of them.
    int views = 0;
};
void HoldAdapter(AdapterObj* adapter);
void DropAdapter(AdapterObj* adapter);

class TableAdapter : public AdapterObj {
  public:
    TableAdapter() : AdapterObj(XC_ADAPTER_TABLE) {}
    bool HasColumn(std::string_view name) const;
    void EnsureColumn(std::string_view name);
    const Cell* At(int row, std::string_view name) const;

    std::vector<std::string> columns;
    std::vector<Row> rows;
};

class MapAdapter : public AdapterObj {
  public:
    MapAdapter() : AdapterObj(XC_ADAPTER_MAP) {}
    const Cell* Get(std::string_view name) const;

    std::vector<std::pair<std::string, Cell>> items;
};

class ListViewAdapter : public AdapterObj {
  public:
    ListViewAdapter() : AdapterObj(XC_ADAPTER_LISTVIEW) {}
    struct Group {
        Row values;
        std::vector<Row> items;
    };
    const Row* RowOf(int group, int item) const;

    std::vector<std::string> group_columns;
    std::vector<std::string> item_columns;
    std::vector<Group> groups;
};

// ---------------------------------------------------------------------------
// Item templates

struct ItemTemplate {
    std::string path;
    std::string folder;
    // Parts that are absent stay without tag.
    XmlNode item;
    XmlNode group;
    XmlNode header;
};

// Reads and checks a template file (every part is built once on trial).
std::shared_ptr<const ItemTemplate> LoadItemTemplate(const std::string& path, std::string* error);

// One object made from a template part.
struct TemplateObject {
    int item_id = -1;
    std::string binding;
    int column = -1;  // of the top-level object it belongs to
    bool top = false;
    const XmlNode* node = nullptr;
    QPointer<ItemWidget> object;
};

// Builds the objects of a part under parent.
bool BuildTemplatePart(const ItemTemplate& tpl, const XmlNode& part, ItemWidget* parent,
                       std::vector<TemplateObject>* out, std::string* error);
// Puts an element's backgrounds back to what its template node says.
void ResetTemplateBackgrounds(const ItemTemplate& tpl, const TemplateObject& object);
// Shows a cell in a bound object: text or picture as the object takes it.
void ShowCell(const ItemTemplate& tpl, const TemplateObject& object, const Cell* cell);

// ---------------------------------------------------------------------------
// Widgets. Every kind is an element to the rest of the facade (XEle_* work on
// it); its own type is kept in `kind`.

class FamilyWidget : public ItemWidget {
  public:
    FamilyWidget(int kind_, QWidget* parent) : ItemWidget(XC_ELE, parent), kind(kind_) {}
    const int kind;
};
// The family type of a node, or its plain type.
int ObjectTypeOf(const Node* node);

class ScrollBarWidget;

class ScrollPartWidget : public ItemWidget {
  public:
    enum Role { kUp, kDown, kSlider };
    ScrollPartWidget(Role role, ScrollBarWidget* bar);
    int State() const override;

  protected:
    void PaintDefaultLook(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Role role_;
    ScrollBarWidget* bar_;
    int grab_ = 0;
    bool dragging_ = false;
};

class ScrollBarWidget : public FamilyWidget {
  public:
    ScrollBarWidget(bool vertical, QWidget* parent);
    // range: the largest position; page: how much is in view.
    void SetRange(int range, int page);
    bool SetPos(int pos);
    void Step(int lines);
    void ShowButtons(bool show);
    void DragSliderTo(int along);  // slider start in bar coordinates
    QRect Track() const;
    QRect SliderRect() const;
    bool vertical() const { return vertical_; }

    int range = 0;
    int page = 0;
    int pos = 0;
    int line = 20;
    bool buttons = true;
    ScrollPartWidget* up;
    ScrollPartWidget* down;
    ScrollPartWidget* slider;
    std::function<void(int)> on_scroll;

  protected:
    void PaintDefaultLook(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Arrange();
    bool vertical_;
};

class ScrollViewWidget : public FamilyWidget {
  public:
    ScrollViewWidget(int kind, QWidget* parent);
    void SetTotalSize(int width, int height);
    // Where the scrolled content shows (view coordinates).
    QRect ViewArea() const;
    bool ScrollV(int pos);
    bool ScrollH(int pos);
    void SetBarSize(int size);
    void ShowBarV(bool show);
    void ShowBarH(bool show);
    void ArrangeBars();

    QWidget* viewport;
    ItemWidget* content;
    ScrollBarWidget* vbar;
    ScrollBarWidget* hbar;
    int total_w = 0;
    int total_h = 0;
    int bar_size = 10;
    bool show_v = true;
    bool show_h = true;
    int top_inset = 0;        // room above the content (a list's header)
    bool bar_by_top = false;  // the vertical bar also beside that room

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The content moved or the view changed size.
    virtual void Scrolled() {}
    virtual void Resized() {}

  private:
    void PlaceContent();
};

class ItemsViewWidget;

// The root of one built item: an element the item's objects sit in.
class ItemRootWidget : public ItemWidget {
  public:
    ItemRootWidget(ItemsViewWidget* view, int group, int item, QWidget* parent);
    int State() const override;
    bool hovered() const { return hover_; }

    ItemsViewWidget* view;
    int group;
    int item;

  protected:
    void PaintDefaultLook(QPainter& painter) override;
    void PaintContent(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void OnClicked() override;
};

// Views whose items come from a template: list views, lists, list boxes.
// Items are built when they come into view (and on demand), never again on
// scrolling; a refill builds them afresh.
class ItemsViewWidget : public ScrollViewWidget {
  public:
    struct Slot {
        int group;
        int item;
        QRect rect;  // content coordinates
    };
    struct Built {
        ItemRootWidget* root = nullptr;
        std::vector<TemplateObject> objects;
    };
    using Key = std::pair<int, int>;

    ItemsViewWidget(int kind, QWidget* parent);
    ~ItemsViewWidget() override;

    bool LoadTemplate(const std::string& file);
    // Lays the items out again and builds those now in view.
    void Relayout();
    // Drops every built item (they are built again when needed).
    void ClearBuilt();
    void Refill();
    Built* Ensure(int group, int item);
    const Slot* SlotOf(int group, int item) const;
    bool RefreshOne(int group, int item);
    TemplateObject* FindObject(int group, int item, int item_id, int column);
    bool ItemOf(const QWidget* widget, int* group, int* item) const;
    bool Selected(int group, int item) const { return sel_group == group && sel_item == item; }
    // A click on an item (or a caller's choice when notify is false).
    virtual void Select(int group, int item, bool notify) = 0;

    virtual void PaintItemBackground(QPainter&, const ItemRootWidget&) {}
    virtual void PaintItemContent(QPainter&, const ItemRootWidget&) {}

    std::shared_ptr<const ItemTemplate> tpl;
    std::map<Key, Built> built;
    std::vector<Slot> places;
    std::map<Key, std::size_t> slot_index;
    int build_count = 0;
    int sel_group = -1;
    int sel_item = -1;
    bool reuse = false;

  protected:
    void Scrolled() override;
    void Resized() override;
    void BuildVisible();
    // Fills places for that view width; returns the content size.
    virtual QSize ComputeSlots(int width) = 0;
    virtual const XmlNode* PartOf(int group, int item) const = 0;
    virtual void Bind(Built& built, int group, int item) = 0;
    virtual void PlaceObjects(Built&, const Slot&) {}
    virtual void Created(Built& built, const Slot& slot, bool reused) = 0;

  private:
    void Build(const Slot& slot);
    bool relaying_ = false;
    bool again_ = false;
};

// Takes a built item's widgets out of the registry and frees them later (a
// handler of one of them may be running).
void DiscardWidget(QWidget* widget);

class ListViewWidget : public ItemsViewWidget {
  public:
    explicit ListViewWidget(QWidget* parent);
    ~ListViewWidget() override;
    void SetAdapter(ListViewAdapter* adapter);
    void Select(int group, int item, bool notify) override;

    ListViewAdapter* adapter = nullptr;
    int item_w = 100;
    int item_h = 80;
    int group_h = 0;
    int row_space = 0;
    int column_space = 0;
    bool multi_sel = false;

  protected:
    QSize ComputeSlots(int width) override;
    const XmlNode* PartOf(int group, int item) const override;
    void Bind(Built& built, int group, int item) override;
    void Created(Built& built, const Slot& slot, bool reused) override;
};

class ListWidget;

// The header row of a list.
class ListHeaderWidget : public ItemWidget {
  public:
    explicit ListHeaderWidget(ListWidget* list);
    std::vector<TemplateObject> objects;

  protected:
    void PaintContent(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    ListWidget* list_;
    int drag_column_ = -1;
};

// Lists and list boxes (a list box: one column, no header).
class ListWidget : public ItemsViewWidget {
  public:
    ListWidget(int kind, QWidget* parent);
    ~ListWidget() override;
    struct Column {
        int width;
        std::string name;
    };
    void SetAdapter(TableAdapter* table);
    void SetHeaderAdapter(MapAdapter* map);
    void SetHeaderHeight(int height);
    void RebuildHeader();
    // Places the header's objects over the columns.
    void LayoutHeader();
    void Select(int group, int item, bool notify) override;
    int ColumnX(int column) const;
    QRect HeaderCell(int column) const;
    bool is_box() const { return kind == XC_LISTBOX; }
    // The columns in effect (a list box has one, as wide as the view).
    std::vector<Column> Effective() const;
    void PaintItemBackground(QPainter& painter, const ItemRootWidget& root) override;
    void PaintItemContent(QPainter& painter, const ItemRootWidget& root) override;

    TableAdapter* table = nullptr;
    MapAdapter* map = nullptr;
    std::vector<Column> columns;
    ListHeaderWidget* header;
    int header_h = 25;
    int row_h = 24;
    int sel_h = 24;
    int row_space = 0;
    bool multi_sel = false;
    bool drag_width = true;
    std::string bind_name = "name";                   // a list box's text column
    std::array<std::vector<ImageRef>, 3> row_images;  // normal, hover, pressed
    // A row chosen by the user (the combo box's drop-down listens).
    std::function<void(int)> on_choose;

  protected:
    QSize ComputeSlots(int width) override;
    const XmlNode* PartOf(int group, int item) const override;
    void Bind(Built& built, int group, int item) override;
    void PlaceObjects(Built& built, const Slot& slot) override;
    void Scrolled() override;
    void Created(Built& built, const Slot& slot, bool reused) override;
    void Resized() override;
};

class ComboBoxWidget : public FamilyWidget {
  public:
    explicit ComboBoxWidget(QWidget* parent);
    ~ComboBoxWidget() override;
    void SetAdapter(TableAdapter* table);
    void Popup();
    void CloseDrop();
    bool Choose(int row, bool notify);
    QString ShownText() const;

    TableAdapter* table = nullptr;
    std::string template_file;
    std::string bind_name = "name";
    QString header_text;
    int sel = -1;
    QMargins borders{3, 3, 3, 3};
    int drop_h = 0;
    bool editable = false;
    bool read_only = false;
    QPointer<WindowWidget> drop;
    QPointer<ListWidget> drop_box;
    void SetEditable(bool on);
    void SetReadOnly(bool on);
    QRect TextArea() const;
    // A press outside the drop-down that landed on the combo itself.
    bool swallow_click = false;

  protected:
    void PaintDefaultLook(QPainter& painter) override;
    void PaintContent(QPainter& painter) override;
    bool TakesPress() const override { return true; }
    void OnClicked() override;

  private:
    class DropWatcher;
    DropWatcher* watcher_ = nullptr;
    RichEditWidget* edit_ = nullptr;
};

}  // namespace orvane::xc
