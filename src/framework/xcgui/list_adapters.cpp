// Data adapters of the list views: named columns of texts, numbers and
// pictures, shown by the views bound to them.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "framework/xcgui/list_internal.h"

namespace orvane::xc {

// Counts one more view bound to the adapter, and DropAdapter undoes it; a null adapter is ignored
// by both.
void HoldAdapter(AdapterObj* adapter) {
    if (adapter != nullptr) ++adapter->views;
}

// The adapter is deleted when its view count falls to zero or below. For example, an adapter held
// by two views survives the first drop (2 to 1) and is deleted on the second (1 to 0).
void DropAdapter(AdapterObj* adapter) {
    if (adapter != nullptr && --adapter->views <= 0) delete adapter;
}

// A linear search that needs an exact match of the whole name.
bool TableAdapter::HasColumn(std::string_view name) const {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Columns keep the order in which their names were first used, and each name appears at most once.
void TableAdapter::EnsureColumn(std::string_view name) {
    if (!HasColumn(name)) columns.emplace_back(name);
}

// Rows are sparse maps keyed by column name, so a column listed in columns may have no cell in a
// given row. Null means either the row is out of range or that row has no cell for the name.
const Cell* TableAdapter::At(int row, std::string_view name) const {
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    const Row& values = rows[static_cast<std::size_t>(row)];
    auto found = values.find(name);
    return found != values.end() ? &found->second : nullptr;
}

// Items are scanned in insertion order, and the first entry with an equal key wins.
const Cell* MapAdapter::Get(std::string_view name) const {
    for (const auto& [key, cell] : items) {
        if (key == name) return &cell;
    }
    return nullptr;
}

// Item -1 selects the group's own value row, and items 0 and up select its item rows. It returns
// null for a group or item index out of range.
const Row* ListViewAdapter::RowOf(int group, int item) const {
    if (group < 0 || group >= static_cast<int>(groups.size())) return nullptr;
    const Group& at = groups[static_cast<std::size_t>(group)];
    if (item == -1) return &at.values;
    if (item < 0 || item >= static_cast<int>(at.items.size())) return nullptr;
    return &at.items[static_cast<std::size_t>(item)];
}

}  // namespace orvane::xc

using namespace orvane::xc;

namespace {

// Each helper resolves a handle through Find for one adapter type, and callers treat a null result
// as a bad handle.
TableAdapter* Table(HXCGUI handle) { return Find<TableAdapter>(handle); }
MapAdapter* Map(HXCGUI handle) { return Find<MapAdapter>(handle); }
ListViewAdapter* LvAdapter(HXCGUI handle) { return Find<ListViewAdapter>(handle); }

// Returns the index of an existing equal name, or appends the name and returns the new last index.
// With names {"a","b"}, adding "b" gives 1 and adding "c" gives 2.
int AddName(std::vector<std::string>& names, std::string_view name) {
    auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) return static_cast<int>(found - names.begin());
    names.emplace_back(name);
    return static_cast<int>(names.size()) - 1;
}

// Where a new entry goes: pos -1 (or past the end) appends.
template <class V>
int InsertAt(std::vector<V>& values, int pos, V value) {
    // With 3 values, pos 5 or -1 becomes 3 (append), and pos 1 inserts before the old element 1
    // and returns 1. The returned value is always the index where the value now sits.
    if (pos < 0 || pos > static_cast<int>(values.size())) pos = static_cast<int>(values.size());
    values.insert(values.begin() + pos, std::move(value));
    return pos;
}

// The new row holds only this one cell; other columns stay absent until set.
Row TextRow(std::string_view name, std::string_view value) {
    Row row;
    row[std::string(name)].text = std::string(value);
    return row;
}

// The image handle is stored as an integer in the cell's image holder, and the getters cast it
// back to HIMAGE.
Row ImageRow(std::string_view name, HIMAGE image) {
    Row row;
    row[std::string(name)].image.Reset(reinterpret_cast<std::uintptr_t>(image));
    return row;
}

// A null table counts as having no rows, so a bad handle fails the same check as a bad row index.
bool ValidRow(const TableAdapter* table, int row) {
    return table != nullptr && row >= 0 && row < static_cast<int>(table->rows.size());
}

// RowOf only hands out const pointers. The const is removed here because the adapter passed in is
// itself non-const and its setters write through the result.
Row* ItemRow(ListViewAdapter* adapter, int group, int item) {
    return adapter != nullptr ? const_cast<Row*>(adapter->RowOf(group, item)) : nullptr;
}

// A whole number, or any decimal number, read from the full text.
bool NumberOf(const Cell& cell, double* out) {
    // A stored number is used before the text. Otherwise the whole text must parse: "12" gives 12
    // and "1.5" gives 1.5, while "12px", "" and values out of double range give false.
    if (cell.has_number) {
        *out = cell.number;
        return true;
    }
    if (cell.text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(cell.text.c_str(), &end);
    if (errno != 0 || end != cell.text.c_str() + cell.text.size()) return false;
    *out = value;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// List-view adapter

HXCGUI XAdListView_Create() {
    // Returns null while no QCoreApplication exists; otherwise the new adapter is returned as an
    // opaque handle.
    if (QCoreApplication::instance() == nullptr) return nullptr;
    return HandleOf<HXCGUI>(new ListViewAdapter());
}

// Returns -1 for a bad handle, and the existing index when the column is already listed.
int XAdListView_Group_AddColumn(HXCGUI adapter, std::string_view name) {
    ListViewAdapter* lv = LvAdapter(adapter);
    return lv != nullptr ? AddName(lv->group_columns, name) : -1;
}

int XAdListView_Group_AddItemText(HXCGUI adapter, std::string_view value, int pos) {
    ListViewAdapter* lv = LvAdapter(adapter);
    if (lv == nullptr) return -1;
    // A group added without naming a column goes into the first group column, and a column called
    // "name" is created when none exist yet.
    if (lv->group_columns.empty()) lv->group_columns.emplace_back("name");
    return XAdListView_Group_AddItemTextEx(adapter, lv->group_columns.front(), value, pos);
}

int XAdListView_Group_AddItemTextEx(HXCGUI adapter, std::string_view name, std::string_view value,
                                    int pos) {
    ListViewAdapter* lv = LvAdapter(adapter);
    if (lv == nullptr || name.empty()) return -1;
    // The column is registered before the group is built, so group_columns always covers the names
    // used by group value rows.
    AddName(lv->group_columns, name);
    ListViewAdapter::Group group;
    group.values = TextRow(name, value);
    // The new group starts with only this one value and no items. The result is the clamped
    // position, so a pos of -1 reports the appended index.
    return InsertAt(lv->groups, pos, std::move(group));
}

int XAdListView_Group_GetCount(HXCGUI adapter) {
    ListViewAdapter* lv = LvAdapter(adapter);
    return lv != nullptr ? static_cast<int>(lv->groups.size()) : 0;
}

bool XAdListView_Group_SetTextEx(HXCGUI adapter, int group, std::string_view name,
                                 std::string_view value) {
    // Item -1 addresses the group's own value row rather than an item.
    Row* row = ItemRow(LvAdapter(adapter), group, -1);
    if (row == nullptr || name.empty()) return false;
    // A non-null row already proves the handle resolved, so looking it up again cannot yield null
    // here.
    AddName(LvAdapter(adapter)->group_columns, name);
    Cell& cell = (*row)[std::string(name)];
    cell.text = std::string(value);
    // The number flag is cleared so that NumberOf and the numeric getters read the new text, not a
    // stale number.
    cell.has_number = false;
    return true;
}

std::string XAdListView_Group_GetTextEx(HXCGUI adapter, int group, std::string_view name) {
    Row* row = ItemRow(LvAdapter(adapter), group, -1);
    if (row == nullptr) return {};
    auto found = row->find(name);
    // An absent column and an empty cell both give an empty string.
    return found != row->end() ? found->second.text : std::string();
}

int XAdListView_Item_AddColumn(HXCGUI adapter, std::string_view name) {
    ListViewAdapter* lv = LvAdapter(adapter);
    return lv != nullptr ? AddName(lv->item_columns, name) : -1;
}

int XAdListView_Item_AddItemText(HXCGUI adapter, int group, std::string_view value, int pos) {
    ListViewAdapter* lv = LvAdapter(adapter);
    if (lv == nullptr) return -1;
    // Like the group form, this falls back to the first item column and creates "name" if no item
    // columns exist.
    if (lv->item_columns.empty()) lv->item_columns.emplace_back("name");
    return XAdListView_Item_AddItemTextEx(adapter, group, lv->item_columns.front(), value, pos);
}

int XAdListView_Item_AddItemTextEx(HXCGUI adapter, int group, std::string_view name,
                                   std::string_view value, int pos) {
    ListViewAdapter* lv = LvAdapter(adapter);
    // The group must already exist; adding an item never creates a group.
    if (lv == nullptr || name.empty() || group < 0 || group >= static_cast<int>(lv->groups.size()))
        return -1;
    AddName(lv->item_columns, name);
    // Returns the clamped insert position inside that group's item list.
    return InsertAt(lv->groups[static_cast<std::size_t>(group)].items, pos, TextRow(name, value));
}

int XAdListView_Item_AddItemImageEx(HXCGUI adapter, int group, std::string_view name, HIMAGE image,
                                    int pos) {
    ListViewAdapter* lv = LvAdapter(adapter);
    if (lv == nullptr || name.empty() || group < 0 || group >= static_cast<int>(lv->groups.size()))
        return -1;
    AddName(lv->item_columns, name);
    return InsertAt(lv->groups[static_cast<std::size_t>(group)].items, pos, ImageRow(name, image));
}

bool XAdListView_Item_SetTextEx(HXCGUI adapter, int group, int item, std::string_view name,
                                std::string_view value) {
    // Negative items are rejected first because RowOf would map -1 to the group value row, so item
    // setters never touch group values.
    if (item < 0) return false;
    Row* row = ItemRow(LvAdapter(adapter), group, item);
    if (row == nullptr || name.empty()) return false;
    AddName(LvAdapter(adapter)->item_columns, name);
    Cell& cell = (*row)[std::string(name)];
    cell.text = std::string(value);
    cell.has_number = false;
    return true;
}

bool XAdListView_Item_SetImageEx(HXCGUI adapter, int group, int item, std::string_view name,
                                 HIMAGE image) {
    // Same -1 guard as the text setter. Setting an image leaves the cell's text and number
    // untouched.
    if (item < 0) return false;
    Row* row = ItemRow(LvAdapter(adapter), group, item);
    if (row == nullptr || name.empty()) return false;
    AddName(LvAdapter(adapter)->item_columns, name);
    (*row)[std::string(name)].image.Reset(reinterpret_cast<std::uintptr_t>(image));
    return true;
}

std::string XAdListView_Item_GetTextEx(HXCGUI adapter, int group, int item, std::string_view name) {
    // The -1 guard keeps this getter from returning group values.
    if (item < 0) return {};
    Row* row = ItemRow(LvAdapter(adapter), group, item);
    if (row == nullptr) return {};
    auto found = row->find(name);
    return found != row->end() ? found->second.text : std::string();
}

HIMAGE XAdListView_Item_GetImageEx(HXCGUI adapter, int group, int item, std::string_view name) {
    if (item < 0) return nullptr;
    Row* row = ItemRow(LvAdapter(adapter), group, item);
    if (row == nullptr) return nullptr;
    auto found = row->find(name);
    // A missing column gives null, and so does a cell holding no image.
    return found != row->end() ? reinterpret_cast<HIMAGE>(found->second.image.get()) : nullptr;
}

int XAdListView_Item_GetCount(HXCGUI adapter, int group) {
    ListViewAdapter* lv = LvAdapter(adapter);
    // A bad handle and a bad group both report 0, the same as an empty group.
    if (lv == nullptr || group < 0 || group >= static_cast<int>(lv->groups.size())) return 0;
    return static_cast<int>(lv->groups[static_cast<std::size_t>(group)].items.size());
}

bool XAdListView_Item_DeleteItem(HXCGUI adapter, int group, int item) {
    ListViewAdapter* lv = LvAdapter(adapter);
    // RowOf validates both the group and the item range, so the erase below uses an index inside
    // the vector. The item < 0 check keeps -1 from passing RowOf as the group row.
    if (lv == nullptr || item < 0 || lv->RowOf(group, item) == nullptr) return false;
    auto& items = lv->groups[static_cast<std::size_t>(group)].items;
    items.erase(items.begin() + item);
    return true;
}

void XAdListView_Item_DeleteItemAll(HXCGUI adapter) {
    // Groups, their value rows and both column lists are kept; only items are emptied.
    if (ListViewAdapter* lv = LvAdapter(adapter)) {
        for (auto& group : lv->groups) group.items.clear();
    }
}

void XAdListView_DeleteAll(HXCGUI adapter) {
    // Removing the groups removes their items too, while the column name lists stay.
    if (ListViewAdapter* lv = LvAdapter(adapter)) lv->groups.clear();
}

// ---------------------------------------------------------------------------
// Table adapter

HXCGUI XAdTable_Create() {
    // Like the list-view form, this returns null while no QCoreApplication exists.
    if (QCoreApplication::instance() == nullptr) return nullptr;
    return HandleOf<HXCGUI>(new TableAdapter());
}

int XAdTable_AddColumn(HXCGUI adapter, std::string_view name) {
    TableAdapter* table = Table(adapter);
    // Empty names are rejected with -1, and a name already listed returns its existing index.
    return table != nullptr && !name.empty() ? AddName(table->columns, name) : -1;
}

int XAdTable_AddItemText(HXCGUI adapter, std::string_view value) {
    TableAdapter* table = Table(adapter);
    if (table == nullptr) return -1;
    // Falls back to the first column, creating "name" if the table has no columns.
    if (table->columns.empty()) table->columns.emplace_back("name");
    return XAdTable_AddItemTextEx(adapter, table->columns.front(), value);
}

int XAdTable_AddItemTextEx(HXCGUI adapter, std::string_view name, std::string_view value) {
    TableAdapter* table = Table(adapter);
    if (table == nullptr || name.empty()) return -1;
    table->EnsureColumn(name);
    // Adding always appends, so the result is the new last row index.
    return InsertAt(table->rows, -1, TextRow(name, value));
}

int XAdTable_AddItemImageEx(HXCGUI adapter, std::string_view name, HIMAGE image) {
    TableAdapter* table = Table(adapter);
    if (table == nullptr || name.empty()) return -1;
    table->EnsureColumn(name);
    return InsertAt(table->rows, -1, ImageRow(name, image));
}

int XAdTable_InsertItemTextEx(HXCGUI adapter, int row, std::string_view name,
                              std::string_view value) {
    TableAdapter* table = Table(adapter);
    if (table == nullptr || name.empty()) return -1;
    table->EnsureColumn(name);
    // Positions out of range append. With 3 rows, row 1 inserts there and the old rows 1 and 2
    // move to 2 and 3.
    return InsertAt(table->rows, row, TextRow(name, value));
}

bool XAdTable_SetItemTextEx(HXCGUI adapter, int row, std::string_view name,
                            std::string_view value) {
    TableAdapter* table = Table(adapter);
    // Unlike the insert calls, setters need an existing row and never add one.
    if (!ValidRow(table, row) || name.empty()) return false;
    table->EnsureColumn(name);
    Cell& cell = table->rows[static_cast<std::size_t>(row)][std::string(name)];
    cell.text = std::string(value);
    cell.has_number = false;
    return true;
}

bool XAdTable_SetItemImageEx(HXCGUI adapter, int row, std::string_view name, HIMAGE image) {
    TableAdapter* table = Table(adapter);
    if (!ValidRow(table, row) || name.empty()) return false;
    // Only the image is replaced; the cell's text and number stay as they were.
    table->EnsureColumn(name);
    table->rows[static_cast<std::size_t>(row)][std::string(name)].image.Reset(
        reinterpret_cast<std::uintptr_t>(image));
    return true;
}

bool XAdTable_SetItemIntEx(HXCGUI adapter, int row, std::string_view name, int value) {
    TableAdapter* table = Table(adapter);
    if (!ValidRow(table, row) || name.empty()) return false;
    table->EnsureColumn(name);
    // Both the number and its decimal text are stored. So 42 reads back as "42" from the text
    // getter and counts as numeric in XAdTable_Sort.
    Cell& cell = table->rows[static_cast<std::size_t>(row)][std::string(name)];
    cell.has_number = true;
    cell.number = value;
    cell.text = std::to_string(value);
    return true;
}

// An absent row or column gives an empty string.
std::string XAdTable_GetItemTextEx(HXCGUI adapter, int row, std::string_view name) {
    TableAdapter* table = Table(adapter);
    const Cell* cell = table != nullptr ? table->At(row, name) : nullptr;
    return cell != nullptr ? cell->text : std::string();
}

HIMAGE XAdTable_GetItemImageEx(HXCGUI adapter, int row, std::string_view name) {
    TableAdapter* table = Table(adapter);
    const Cell* cell = table != nullptr ? table->At(row, name) : nullptr;
    return cell != nullptr ? reinterpret_cast<HIMAGE>(cell->image.get()) : nullptr;
}

// Fails when value is null, as well as for a missing cell.
bool XAdTable_GetItemIntEx(HXCGUI adapter, int row, std::string_view name, int* value) {
    TableAdapter* table = Table(adapter);
    const Cell* cell = table != nullptr ? table->At(row, name) : nullptr;
    if (cell == nullptr || value == nullptr) return false;
    // A stored number is returned without parsing.
    if (cell->has_number) {
        *value = cell->number;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    // Otherwise the whole text must be a base-10 integer within 32 bits. "42" gives 42, while
    // "4.2" stops at the dot and fails, "" fails, and "3000000000" fails on either the range check
    // or ERANGE.
    const long number = std::strtol(cell->text.c_str(), &end, 10);
    if (cell->text.empty() || errno != 0 || end != cell->text.c_str() + cell->text.size() ||
        number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

int XAdTable_GetCount(HXCGUI adapter) {
    TableAdapter* table = Table(adapter);
    return table != nullptr ? static_cast<int>(table->rows.size()) : 0;
}

int XAdTable_GetCountColumn(HXCGUI adapter) {
    TableAdapter* table = Table(adapter);
    return table != nullptr ? static_cast<int>(table->columns.size()) : 0;
}

bool XAdTable_DeleteItem(HXCGUI adapter, int row) {
    TableAdapter* table = Table(adapter);
    if (!ValidRow(table, row)) return false;
    // Later rows shift down by one, so row indices held elsewhere move.
    table->rows.erase(table->rows.begin() + row);
    return true;
}

void XAdTable_DeleteItemAll(HXCGUI adapter) {
    // Column names are kept, so rows added later still report the same columns.
    if (TableAdapter* table = Table(adapter)) table->rows.clear();
}

void XAdTable_DeleteColumnAll(HXCGUI adapter) {
    if (TableAdapter* table = Table(adapter)) {
        // Rows go together with the columns, leaving the table as if newly created.
        table->rows.clear();
        table->columns.clear();
    }
}

// Sorting is numeric only when the column's cell in every row reads as a number through NumberOf;
// a single non-number makes the whole sort compare texts. With "10","9","100" the result is 9, 10,
// 100, but adding "abc" gives "10","100","9","abc".
void XAdTable_Sort(HXCGUI adapter, std::string_view name, bool ascending) {
    TableAdapter* table = Table(adapter);
    if (table == nullptr) return;
    // A row lacking the column uses kEmpty. It is static so the reference returned by cell_of
    // stays valid.
    static const Cell kEmpty;
    auto cell_of = [name](const Row& row) -> const Cell& {
        auto found = row.find(name);
        return found != row.end() ? found->second : kEmpty;
    };
    bool numeric = true;
    for (const Row& row : table->rows) {
        double ignored = 0;
        if (!NumberOf(cell_of(row), &ignored)) {
            numeric = false;
            break;
        }
    }
    // Descending order swaps the operands instead of negating the result, so the comparison stays
    // strict and stable_sort keeps equal keys in their old order.
    std::stable_sort(table->rows.begin(), table->rows.end(), [&](const Row& a, const Row& b) {
        const Cell& left = cell_of(ascending ? a : b);
        const Cell& right = cell_of(ascending ? b : a);
        if (numeric) {
            double x = 0;
            double y = 0;
            // The results are ignored because the prescan already proved every cell parses.
            NumberOf(left, &x);
            NumberOf(right, &y);
            return x < y;
        }
        return left.text < right.text;
    });
}

// ---------------------------------------------------------------------------
// Map adapter

HXCGUI XAdMap_Create() {
    // Like the other create calls, this returns null while no QCoreApplication exists.
    if (QCoreApplication::instance() == nullptr) return nullptr;
    return HandleOf<HXCGUI>(new MapAdapter());
}

bool XAdMap_AddItemText(HXCGUI adapter, std::string_view name, std::string_view value) {
    MapAdapter* map = Map(adapter);
    if (map == nullptr || name.empty()) return false;
    // An existing key has its text replaced in place, keeping its position and image, so keys
    // never repeat.
    for (auto& [key, cell] : map->items) {
        if (key == name) {
            cell.text = std::string(value);
            return true;
        }
    }
    Cell cell;
    cell.text = std::string(value);
    map->items.emplace_back(std::string(name), std::move(cell));
    return true;
}

bool XAdMap_AddItemImage(HXCGUI adapter, std::string_view name, HIMAGE image) {
    MapAdapter* map = Map(adapter);
    if (map == nullptr || name.empty()) return false;
    // Same update-or-append rule as the text form; only the image changes on an existing key.
    for (auto& [key, cell] : map->items) {
        if (key == name) {
            cell.image.Reset(reinterpret_cast<std::uintptr_t>(image));
            return true;
        }
    }
    Cell cell;
    cell.image.Reset(reinterpret_cast<std::uintptr_t>(image));
    map->items.emplace_back(std::string(name), std::move(cell));
    return true;
}

// Only updates an existing key, and returns false instead of adding one.
bool XAdMap_SetItemText(HXCGUI adapter, std::string_view name, std::string_view value) {
    MapAdapter* map = Map(adapter);
    if (map == nullptr) return false;
    for (auto& [key, cell] : map->items) {
        if (key == name) {
            cell.text = std::string(value);
            return true;
        }
    }
    return false;
}

std::string XAdMap_GetItemText(HXCGUI adapter, std::string_view name) {
    MapAdapter* map = Map(adapter);
    const Cell* cell = map != nullptr ? map->Get(name) : nullptr;
    return cell != nullptr ? cell->text : std::string();
}

bool XAdMap_DeleteItem(HXCGUI adapter, std::string_view name) {
    MapAdapter* map = Map(adapter);
    if (map == nullptr) return false;
    // Removes the first entry with the key; the order of the remaining entries is kept.
    auto found = std::find_if(map->items.begin(), map->items.end(),
                              [name](const auto& entry) { return entry.first == name; });
    if (found == map->items.end()) return false;
    map->items.erase(found);
    return true;
}

int XAdMap_GetCount(HXCGUI adapter) {
    MapAdapter* map = Map(adapter);
    return map != nullptr ? static_cast<int>(map->items.size()) : 0;
}

void XAd_Destroy(HXCGUI adapter) {
    auto* object = Find<AdapterObj>(adapter);
    // An adapter still held by a view is not deleted here; the last DropAdapter frees it instead.
    if (object != nullptr && object->views <= 0) delete object;
}
