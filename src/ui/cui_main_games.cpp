// The main window's game views: the catalogue tabs with their search, and
// the user's own games four to a page.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/client_core.h"
#include "catalog/game_catalog.h"
#include "core/settings.h"
#include "framework/bind_event.h"
#include "framework/controls.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "ui/app_state.h"
#include "ui/cui_main.h"

namespace orvane {

namespace {

// Template object ids of the item templates.
constexpr int kHotHoverArea = 100;
// Ids in the 10x range belong to the hot and all views' item templates, the 20x ids to the
// my-games tile template.
constexpr int kHotHighlight = 102;
constexpr int kHotName = 103;
constexpr int kAllAddButton = 104;
constexpr int kMyName = 202;
constexpr int kMySpeedUp = 203;
constexpr int kMyTile = 204;
constexpr int kMyAddTile = 205;
constexpr int kMyDelete = 206;

// Hot-view name colours: the first while the cursor stays on an item, the second otherwise, set by
// ShowHotItemHover and at item creation.
constexpr COLORREF kHoverTextColor = RGB(0x58, 0x87, 0xE0);
constexpr COLORREF kNormalTextColor = RGB(0x80, 0x8B, 0xA0);

// atoi yields 0 for empty or non-numeric text, so a bad cell becomes game or area 0.
int ToInt(const std::string& text) { return std::atoi(text.c_str()); }

// At most max UTF-16 units, never half a surrogate pair.
std::string CutText(const std::string& text, std::size_t max) {
    std::u16string wide = platform::Utf8ToUtf16(text);
    // Text within the limit is returned as given, without a round trip through UTF-16.
    if (wide.size() <= max) return text;
    std::size_t end = max;
    // If the last kept unit is a high surrogate, it is dropped too: with max 260 and a pair at
    // units 259 and 260, the result keeps 259 units.
    if (end > 0 && wide[end - 1] >= 0xD800 && wide[end - 1] <= 0xDBFF) --end;
    wide.resize(end);
    return platform::Utf16ToUtf8(wide);
}

// The template object with that id inside one item; XListView_GetTemplateObject takes the group,
// the item and the id.
HXCGUI TemplateObject(HELE view, int group, int item, int id) {
    return XListView_GetTemplateObject(view, group, item, id);
}

}  // namespace

// ---------------------------------------------------------------------------
// Filling the views

HIMAGE CUi_Main::GameLogo(int game_id, int area_id, int kind, const char* placeholder) {
    // An empty name means the catalogue has no picture of that kind for the game, and the
    // placeholder is used at once.
    const std::string name = GameCatalog::Instance().GetPictureNameOf(game_id, area_id, kind);
    if (!name.empty()) {
        const std::string path =
            platform::JoinPath(platform::PictureCacheFolder(program_folder_), name);
        // Missing or not a picture: the placeholder until the downloader
        // reports the file.
        if (HIMAGE image = LoadCachedPicture(path, false)) return image;
    }
    return Picture(placeholder);
}

void CUi_Main::FillView(GameView& view, const std::vector<CategoryEntry>& games,
                        bool limited_free) {
    // Without an adapter the view and its items map are left as they were.
    if (view.adapter == nullptr) return;
    GameCatalog& catalog = GameCatalog::Instance();
    // The rows and the items map are emptied together so that each key keeps pointing at a row of
    // the current fill.
    XAdListView_DeleteAll(view.adapter);
    view.items.clear();
    // All rows go into this single group, which UpdateGameEntry and the header's items map address
    // as group 0.
    const int group = XAdListView_Group_AddItemText(view.adapter, "group1");
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const CategoryEntry& entry : games) {
        GameRecord record;
        // Entries the catalogue has no record for get no row and no key.
        if (!catalog.FindRecord(entry.game_id, entry.area_id, record)) continue;
        const int item = XAdListView_Item_AddItemImageEx(
            view.adapter, group, "name1",
            GameLogo(entry.game_id, entry.area_id, view.picture_kind, view.placeholder));
        // A failed insert records no key, so UpdateGameEntry never touches a missing row.
        if (item < 0) continue;
        XAdListView_Item_SetTextEx(view.adapter, group, item, "name2", record.display_name);
        std::string remaining;
        // Only limited-free fills with an end still in the future get a countdown; for example,
        // 90000 seconds left gives 1天1小时 (90000 / 86400 = 1, 3600 / 3600 = 1).
        if (limited_free && record.free_end_time > now) {
            const std::int64_t left = record.free_end_time - now;
            remaining =
                std::to_string(left / 86400) + "天" + std::to_string(left % 86400 / 3600) + "小时";
        }
        // Every row sets name3, empty when there is no countdown.
        XAdListView_Item_SetTextEx(view.adapter, group, item, "name3", remaining);
        // name4 and name5 hold the ids as text; ItemGame reads them back when a hot or all item is
        // clicked.
        XAdListView_Item_SetTextEx(view.adapter, group, item, "name4",
                                   std::to_string(entry.game_id));
        XAdListView_Item_SetTextEx(view.adapter, group, item, "name5",
                                   std::to_string(entry.area_id));
        // A multimap, so a game listed twice keeps both rows and both get a new picture.
        view.items.emplace(MakeGameKey(entry.game_id, entry.area_id), item);
    }
    XListView_RefreshData(view.element);
}

void CUi_Main::FillGameList(uint32_t category, const std::string& keyword) {
    GameCatalog& catalog = GameCatalog::Instance();
    std::vector<CategoryEntry> games;
    // Only a plain category fill is remembered as current_category; Search returns to it when the
    // box is emptied.
    if (keyword.empty()) {
        catalog.GetCategoryList(category, games);
        GetAppState().current_category = static_cast<int>(category);
    } else {
        catalog.Search(keyword, category, games);
    }
    // Hot and LimitedFree share hot_view_; every other category fills all_view_.
    const bool hot = category == GameCategory::Hot || category == GameCategory::LimitedFree;
    GameView& shown = hot ? hot_view_ : all_view_;
    FillView(shown, games, category == GameCategory::LimitedFree);
    // Only the filled view stays visible; the other is hidden.
    XEle_Show(hot_view_.element, hot);
    XEle_Show(all_view_.element, !hot);
    XEle_Redraw(panel_game_list_);
}

void CUi_Main::Search(uint32_t category) {
    // The box text is cut to kSearchMaxChars UTF-16 units before it reaches the catalogue.
    std::string keyword = CutText(XRichEdit_GetText(search_edit_), kSearchMaxChars);
    if (keyword.empty()) {
        // An empty box shows the last browsed category again, without a keyword.
        FillGameList(static_cast<uint32_t>(GetAppState().current_category), "");
        return;
    }
    // A search before the list was ever shown (or after the catalogue
    // changed) must see the whole list, not an empty or old one.
    GameCatalog& catalog = GameCatalog::Instance();
    if (catalog.IsCategoryStale(GameCategory::All)) {
        // The entries are thrown away; only the catalogue's refresh of its All list is wanted.
        std::vector<CategoryEntry> scratch;
        catalog.GetCategoryList(GameCategory::All, scratch);
    }
    (void)category;
    // Whatever tab is shown, a keyword is always searched in the All category.
    FillGameList(GameCategory::All, keyword);
}

// Click checks the hot tab's radio and runs its click handler, as a user's click would.
void CUi_Main::ShowHotGames() { Click(tab_hot_); }

void CUi_Main::ShowUserGames() {
    // Each user game is written to the console, then the first page is rebuilt.
    for (const UserGameEntry& entry : GameCatalog::Instance().GetUserGames()) {
        platform::ConsoleWrite("id " + std::to_string(entry.game_id) + " server " +
                               std::to_string(entry.area_id) + "\n");
    }
    RebuildMyGames(1);
}

// ---------------------------------------------------------------------------
// My games

void CUi_Main::SaveUserGames() {
    // A failed save is only written to the console; the in-memory list keeps the change.
    if (!Settings::Instance().SaveSettings(program_folder_)) {
        platform::ConsoleWrite("保存游戏列表失败\n");
    }
}

void CUi_Main::AddToMyGames(int game_id, int area_id) {
    GameCatalog& catalog = GameCatalog::Instance();
    std::vector<UserGameEntry> games = catalog.GetUserGames();
    auto same = [&](const UserGameEntry& e) {
        return e.game_id == game_id && e.area_id == area_id;
    };
    auto found = std::find_if(games.begin(), games.end(), same);
    std::vector<std::pair<int32_t, int32_t>> order;
    if (found != games.end()) {
        // Known already: it swaps places with the first game.
        std::iter_swap(games.begin(), found);
        // The whole list, with the swap made, is handed back as the new order.
        for (const UserGameEntry& e : games) order.emplace_back(e.game_id, e.area_id);
        catalog.ReorderUserGames(order);
    } else {
        // AddUserGame may decline; HasUserGame tells whether it took, and only then is the order
        // and save done.
        catalog.AddUserGame(game_id, area_id);
        if (catalog.HasUserGame(game_id, area_id)) {
            // The new game goes first: with [A, B] and C added, the order becomes [C, A, B].
            order.emplace_back(game_id, area_id);
            for (const UserGameEntry& e : games) order.emplace_back(e.game_id, e.area_id);
            catalog.ReorderUserGames(order);
            SaveUserGames();
        }
    }
    // In either case page 1 is shown and the navigation switches to my acceleration.
    RebuildMyGames(1);
    SelectNavigation(1);
}

void CUi_Main::RemoveFromMyGames(int game_id, int area_id) {
    GameCatalog& catalog = GameCatalog::Instance();
    // The count is taken before removal and decides whether removal is allowed at all.
    const std::size_t count = catalog.GetUserGames().size();
    if (count > 1) {
        catalog.RemoveUserGame(game_id, area_id);
        SaveUserGames();
        // The page count is taken after removal: 5 games left give (5 + 3) / 4 = 2 pages, and the
        // current page is clamped into 1..2.
        const int pages =
            static_cast<int>((catalog.GetUserGames().size() + kGamesPerPage - 1) / kGamesPerPage);
        RebuildMyGames(std::clamp(GetAppState().current_my_games_page, 1, std::max(pages, 1)));
        return;
    }
    // With no user games nothing happens.
    if (count == 1) {
        // The last game stays; the user is shown where games are added.
        SelectNavigation(2);
        Click(tab_all_);
        // The leader window runs modally over the main window after the all tab has been chosen.
        leader_.DoModal(kLeaderLayout, window_, 0);
    }
}

void CUi_Main::RebuildMyGames(int page) {
    const std::size_t count = GameCatalog::Instance().GetUserGames().size();
    // Pages round up: 0 games give 0 pages, 4 give 1, 5 give 2.
    const int pages = static_cast<int>((count + kGamesPerPage - 1) / kGamesPerPage);
    AppState& state = GetAppState();
    state.my_games_page_count = pages;
    // The dots are destroyed and made anew on every rebuild, so page_dots_ always has one dot per
    // page.
    for (HELE dot : page_dots_) XEle_Destroy(dot);
    page_dots_.clear();
    for (int i = 1; i <= pages; ++i) {
        // Each dot's text is its page number, which OnBtnClick_Bottom reads back; group 8 keeps
        // these dots in one radio group.
        HELE dot = MakeDot(std::to_string(i), my_dots_layout_, 8, "第" + std::to_string(i) + "页");
        if (dot == nullptr) continue;
        XC_BIND(dot, XE_BNCLICK, 1, &CUi_Main::OnBtnClick_Bottom);
        page_dots_.push_back(dot);
    }
    XLayout_AdjustLayout(my_dots_layout_);
    // With no games there are no dots, so page 1 is shown directly and ends up empty.
    if (page_dots_.empty()) {
        ShowMyGamesPage(1);
        return;
    }
    // Clicking the dot checks it and runs OnBtnClick_Bottom, which fills the page; page 3 with 2
    // pages selects dot 2.
    Click(page_dots_[static_cast<std::size_t>(std::clamp(page, 1, pages) - 1)]);
}

int CUi_Main::OnBtnClick_Bottom(HELE element, WPARAM, LPARAM, bool*) {
    // The page comes from the dot's text, so a text that is not a number gives page 0.
    const int page = ToInt(XBtn_GetText(element));
    GetAppState().current_my_games_page = page;
    ShowMyGamesPage(page);
    return 0;
}

void CUi_Main::ShowMyGamesPage(int page) {
    if (my_view_.adapter == nullptr) return;
    const std::vector<UserGameEntry> games = GameCatalog::Instance().GetUserGames();
    XAdListView_DeleteAll(my_view_.adapter);
    my_view_.items.clear();
    const int group = XAdListView_Group_AddItemText(my_view_.adapter, "group1");
    GameCatalog& catalog = GameCatalog::Instance();
    // Page 2 shows user games 4 to 7, fewer when the list ends sooner.
    const int first = (page - 1) * kGamesPerPage;
    for (int i = first; i < first + kGamesPerPage && i < static_cast<int>(games.size()); ++i) {
        // A page below 1 makes first negative; those indexes are skipped.
        if (i < 0) continue;
        const UserGameEntry& entry = games[static_cast<std::size_t>(i)];
        GameRecord record;
        // The result is not checked, so a game missing from the catalogue still gets a tile with a
        // default record's name.
        catalog.FindRecord(entry.game_id, entry.area_id, record);
        const int item = XAdListView_Item_AddItemImageEx(
            my_view_.adapter, group, "name1",
            GameLogo(entry.game_id, entry.area_id, my_view_.picture_kind, my_view_.placeholder));
        if (item < 0) continue;
        XAdListView_Item_SetTextEx(my_view_.adapter, group, item, "name2", record.display_name);
        XAdListView_Item_SetTextEx(my_view_.adapter, group, item, "name100", "nor");
        // name101 and name102 hold the ids; the delete and speed-up handlers read them back
        // through ItemGame.
        XAdListView_Item_SetTextEx(my_view_.adapter, group, item, "name101",
                                   std::to_string(entry.game_id));
        XAdListView_Item_SetTextEx(my_view_.adapter, group, item, "name102",
                                   std::to_string(entry.area_id));
        my_view_.items.emplace(MakeGameKey(entry.game_id, entry.area_id), item);
    }
    XListView_RefreshData(my_view_.element);
    AppState& state = GetAppState();
    // These flags drive the arrows in Lv_SelectGame_OnMouseStay: on page 1 of 2, page_before is
    // false and page_after is true.
    state.page_before = page != 1;
    state.page_after = page != state.my_games_page_count;
    state.more_than_one_page = games.size() > static_cast<std::size_t>(kGamesPerPage);
    XEle_Redraw(my_speedup_first_);
}

// ---------------------------------------------------------------------------
// Template objects

int CUi_Main::Ziruzod_OnLVTempCreateEnd(HELE element, listView_item_i* item, int flag, bool*) {
    // Creation calls without a real item are ignored.
    if (item == nullptr || item->iItem < 0) return 0;
    const int group = item->iGroup;
    const int index = item->iItem;
    if (element == my_view_.element) {
        HXCGUI name = TemplateObject(element, group, index, kMyName);
        XShapeText_SetTextColor(name, RGB(0xFF, 0xFF, 0xFF));
        XShapeText_SetFont(name, GetFont(5));
        HELE speed_up = reinterpret_cast<HELE>(TemplateObject(element, group, index, kMySpeedUp));
        SetObjectText(reinterpret_cast<HXCGUI>(speed_up), "一键加速");
        HELE tile = reinterpret_cast<HELE>(TemplateObject(element, group, index, kMyTile));
        XEle_Show(tile, true);
        XEle_Show(reinterpret_cast<HELE>(TemplateObject(element, group, index, kMyAddTile)), false);
        HELE remove = reinterpret_cast<HELE>(TemplateObject(element, group, index, kMyDelete));
        XEle_Show(remove, false);
        // The look above is set on every call, but handlers are bound only when flag is 0.
        if (flag == 0) {
            if (speed_up) XC_BIND(speed_up, XE_BNCLICK, 1, &CUi_Main::OnBtnClick_SpeedUp_SelGame);
            if (tile) {
                XC_BIND(tile, XE_MOUSESTAY, 1, &CUi_Main::Lv_SelectGame_OnMouseStay);
                XC_BIND(tile, XE_MOUSELEAVE, 1, &CUi_Main::Lv_SelectGame_OnMouseLeave);
            }
            if (remove) XC_BIND(remove, XE_BNCLICK, 1, &CUi_Main::OnBtnClick_Delete_SelGame);
        }
    } else if (element == hot_view_.element) {
        // The highlight starts hidden; ShowHotItemHover shows it while the cursor stays on the
        // item.
        XEle_Show(reinterpret_cast<HELE>(TemplateObject(element, group, index, kHotHighlight)),
                  false);
        XShapeText_SetTextColor(TemplateObject(element, group, index, kHotName), kNormalTextColor);
        HELE area = reinterpret_cast<HELE>(TemplateObject(element, group, index, kHotHoverArea));
        if (flag == 0 && area != nullptr) {
            XC_BIND(area, XE_MOUSESTAY, 1, &CUi_Main::Lv_AllGame_OnMouseStay);
            XC_BIND(area, XE_MOUSELEAVE, 1, &CUi_Main::Lv_AllGame_OnMouseLeave);
            XC_BIND(area, XE_LBUTTONUP, 1, &CUi_Main::OnEle_LV_AllGame_MouseUp);
        }
    } else if (element == all_view_.element) {
        HELE add = reinterpret_cast<HELE>(TemplateObject(element, group, index, kAllAddButton));
        if (flag == 0 && add != nullptr) {
            XC_BIND(add, XE_BNCLICK, 1, &CUi_Main::OnBtnClick_AllGameAdd);
        }
    }
    return 0;
}

bool CUi_Main::ItemGame(HELE view, HXCGUI object, const char* game_column, const char* area_column,
                        int* game_id, int* area_id, int* item) {
    int group = -1;
    int index = -1;
    // Fails when the object belongs to no item of the view.
    if (!XListView_GetItemIDFromHXCGUI(view, object, &group, &index) || index < 0) return false;
    HXCGUI adapter = XListView_GetAdapter(view);
    const std::string game = XAdListView_Item_GetTextEx(adapter, group, index, game_column);
    const std::string area = XAdListView_Item_GetTextEx(adapter, group, index, area_column);
    // Empty cells give false; non-numeric ones give ids of 0 through ToInt.
    if (game.empty() || area.empty()) return false;
    *game_id = ToInt(game);
    *area_id = ToInt(area);
    if (item != nullptr) *item = index;
    return true;
}

bool CUi_Main::MouseOver(HELE element) const {
    // A hidden element never counts as being under the cursor.
    if (element == nullptr || !XEle_IsShow(element)) return false;
    POINT cursor{};
    XC_GetCursorPos(&cursor);
    RECT window{};
    RECT rect{};
    if (!XWnd_GetRect(XEle_GetWindow(element), &window) || !XEle_GetWndRect(element, &rect)) {
        return false;
    }
    // The cursor is made relative to the element's window, and the test excludes the right and
    // bottom edges.
    const int x = cursor.x - window.left;
    const int y = cursor.y - window.top;
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

void CUi_Main::ShowHotItemHover(HELE element, bool hover) {
    int group = -1;
    int item = -1;
    HELE view = hot_view_.element;
    // Objects outside the hot view's items are ignored.
    if (!XListView_GetItemIDFromHXCGUI(view, reinterpret_cast<HXCGUI>(element), &group, &item)) {
        return;
    }
    XEle_Show(reinterpret_cast<HELE>(TemplateObject(view, group, item, kHotHighlight)), hover);
    XShapeText_SetTextColor(TemplateObject(view, group, item, kHotName),
                            hover ? kHoverTextColor : kNormalTextColor);
    XEle_Redraw(view);
}

int CUi_Main::Lv_AllGame_OnMouseStay(HELE element, unsigned, POINT*, bool*) {
    ShowHotItemHover(element, true);
    return 0;
}

int CUi_Main::Lv_AllGame_OnMouseLeave(HELE element, unsigned, POINT*, bool*) {
    ShowHotItemHover(element, false);
    return 0;
}

int CUi_Main::OnEle_LV_AllGame_MouseUp(HELE element, unsigned, POINT*, LPARAM, bool*) {
    int game_id = 0;
    int area_id = 0;
    if (!ItemGame(hot_view_.element, reinterpret_cast<HXCGUI>(element), "name4", "name5", &game_id,
                  &area_id)) {
        return 0;
    }
    // AddToMyGames either moves the game to the front or adds it, then shows page 1 of my
    // acceleration.
    GameCatalog::Instance().SetCurrent(game_id, area_id);
    AddToMyGames(game_id, area_id);
    return 0;
}

int CUi_Main::OnBtnClick_AllGameAdd(HELE element, WPARAM, LPARAM, bool*) {
    int game_id = 0;
    int area_id = 0;
    if (!ItemGame(all_view_.element, reinterpret_cast<HXCGUI>(element), "name4", "name5", &game_id,
                  &area_id)) {
        return 0;
    }
    GameCatalog::Instance().SetCurrent(game_id, area_id);
    AddToMyGames(game_id, area_id);
    return 0;
}

int CUi_Main::Lv_SelectGame_OnMouseStay(HELE element, unsigned, POINT*, bool*) {
    int group = -1;
    int item = -1;
    HELE view = my_view_.element;
    if (!XListView_GetItemIDFromHXCGUI(view, reinterpret_cast<HXCGUI>(element), &group, &item)) {
        return 0;
    }
    XEle_Show(reinterpret_cast<HELE>(TemplateObject(view, group, item, kMyDelete)), true);
    const AppState& state = GetAppState();
    // The left arrow appears on a page's first tile and the right arrow on its fourth, only when a
    // page exists in that direction.
    if (item == 0 && state.more_than_one_page && state.page_before) {
        XEle_Show(arrow_left_, true);
    }
    if (item == kGamesPerPage - 1 && state.more_than_one_page && state.page_after) {
        XEle_Show(arrow_right_, true);
    }
    XEle_Redraw(my_speedup_first_);
    return 0;
}

int CUi_Main::Lv_SelectGame_OnMouseLeave(HELE element, unsigned, POINT*, bool*) {
    int group = -1;
    int item = -1;
    HELE view = my_view_.element;
    if (!XListView_GetItemIDFromHXCGUI(view, reinterpret_cast<HXCGUI>(element), &group, &item)) {
        return 0;
    }
    // A leave may come while the cursor is still on the tile, for example over its delete button;
    // the button is hidden only when it has really left, and each arrow stays while the cursor is
    // on it.
    if (!MouseOver(element)) {
        XEle_Show(reinterpret_cast<HELE>(TemplateObject(view, group, item, kMyDelete)), false);
    }
    if (!MouseOver(arrow_left_)) XEle_Show(arrow_left_, false);
    if (!MouseOver(arrow_right_)) XEle_Show(arrow_right_, false);
    XEle_Redraw(my_speedup_first_);
    return 0;
}

int CUi_Main::OnBtnClick_Delete_SelGame(HELE element, WPARAM, LPARAM, bool*) {
    // Deleting is refused while an acceleration is starting.
    if (GetAppState().accel_starting) return 0;
    int game_id = 0;
    int area_id = 0;
    if (!ItemGame(my_view_.element, reinterpret_cast<HXCGUI>(element), "name101", "name102",
                  &game_id, &area_id)) {
        return 0;
    }
    // The current game cannot be removed while the acceleration is connected; the user is told
    // instead.
    if (GameCatalog::Instance().IsCurrent(game_id, area_id) &&
        ClientCore::Instance().accel().IsConnected()) {
        ShowMessage(u"此游戏正在加速，无法删除！请断开加速后重试", 0, 1);
        return 0;
    }
    RemoveFromMyGames(game_id, area_id);
    return 0;
}

int CUi_Main::OnBtnClick_SpeedUp_SelGame(HELE element, WPARAM, LPARAM, bool*) {
    int game_id = 0;
    int area_id = 0;
    int item = -1;
    if (!ItemGame(my_view_.element, reinterpret_cast<HXCGUI>(element), "name101", "name102",
                  &game_id, &area_id, &item)) {
        return 0;
    }
    // The display name is read from group 0, where ShowMyGamesPage puts every tile.
    const std::string name =
        XAdListView_Item_GetTextEx(XListView_GetAdapter(my_view_.element), 0, item, "name2");
    GameCatalog::Instance().SetCurrent(game_id, area_id);
    AppState& state = GetAppState();
    state.current_game_id = game_id;
    state.current_area_id = area_id;
    // The clicked tile becomes the view's selected item before the start begins.
    XListView_SetSelectItem(my_view_.element, 0, item);
    platform::ConsoleWrite("一键加速:" + name + "\n");
    StartFromMyGames(game_id, area_id, name);
    return 0;
}

// ---------------------------------------------------------------------------
// Pictures arriving

void CUi_Main::UpdateGameEntry(int game_id, int area_id, const std::u16string& picture_file,
                               int picture_kind) {
    const std::string path = platform::Utf16ToUtf8(picture_file);
    // The file is new (or replaced): read it again.
    HIMAGE image = LoadCachedPicture(path, true);
    // A file that does not load as a picture changes nothing.
    if (image == nullptr) return;
    const std::int64_t key = MakeGameKey(game_id, area_id);
    for (GameView* view : {&my_view_, &hot_view_, &all_view_}) {
        // Only views showing this picture kind, and having an adapter, take the picture.
        if (view->picture_kind != picture_kind || view->adapter == nullptr) continue;
        // Every row of the game in that view is updated, since the items map may hold several.
        auto [begin, end] = view->items.equal_range(key);
        for (auto it = begin; it != end; ++it) {
            XAdListView_Item_SetImageEx(view->adapter, 0, it->second, "name1", image);
            XListView_RefreshItem(view->element, 0, it->second);
        }
    }
}

}  // namespace orvane
