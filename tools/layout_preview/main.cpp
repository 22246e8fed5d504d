// orvane-layout-preview: loads a window layout (or an item template with
// sample items), shows it and saves a picture of the window, so the skin can
// be looked at without the programs and their services.
//
//   orvane-layout-preview LAYOUT.xml OUT.png [WIDTH HEIGHT] [options]
//
// Layout options: --show ID, --hide ID, --check ID (a button or radio).
// Template options: --item W H (item size, default 170 x 120), --items N
// (default 4), --text NAME=VALUE, --image NAME=FILE (every item gets these
// column values; "%d" in a text becomes the item's number), --columns
// W1,W2,... (a list with a header row instead of a list view), --header
// NAME=VALUE (header texts of a list).
//
// Runs offscreen too: QT_QPA_PLATFORM=offscreen orvane-layout-preview ...
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/fonts.h"
#include "framework/xcgui/xcgui.h"
#include "platform/files.h"

namespace {

// Index handed to FontTable::GetFont in main to pick the default font once InitFonts has run; what
// the table keeps at that index is not shown here.
constexpr int kRegularFontIndex = 5;

// Zero width or height means the size was not given: the template preview then falls back to 760 x
// 300, and the layout preview keeps the layout's own size.
struct Options {
    std::string layout;
    std::string out;
    int width = 0;
    int height = 0;
    std::vector<std::string> show, hide, check;
    int item_width = 170;
    int item_height = 120;
    int items = 4;
    std::vector<std::pair<std::string, std::string>> texts, images, header;
    std::vector<int> columns;
};

// Exit code 2 marks a bad command line; load and save failures in main return 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: orvane-layout-preview LAYOUT.xml OUT.png [WIDTH HEIGHT]\n"
                 "         [--show ID] [--hide ID] [--check ID]\n"
                 "         [--item W H] [--items N] [--text NAME=VALUE] [--image NAME=FILE]\n"
                 "         [--columns W1,W2,...] [--header NAME=VALUE]\n");
    return 2;
}

// Accepts only a whole decimal number from 0 to 10000: "12" passes, while "12px", "", "-1" and
// "20000" fail and leave value untouched.
bool ToInt(const char* text, int* value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 0 || parsed > 10000) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Splits at the first '=', so "title=a=b" gives name "title" and value "a=b"; "title=" gives an
// empty value, but text with no '=' or a leading '=' is refused.
bool SplitPair(const std::string& text, std::pair<std::string, std::string>* out) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

// Options and positional words may come in any order. Repeated --show, --hide, --check, --text,
// --image, --header and --columns add up, while a later --item or --items overrides an earlier
// one.
bool Parse(int argc, char** argv, Options* options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_next = i + 1 < argc;
        std::pair<std::string, std::string> pair;
        // An option with no value after it, such as "--show" as the last word, fails its has_next
        // test, reaches the "--" branch below and fails the parse.
        if (arg == "--show" && has_next) {
            options->show.push_back(argv[++i]);
        } else if (arg == "--hide" && has_next) {
            options->hide.push_back(argv[++i]);
        } else if (arg == "--check" && has_next) {
            options->check.push_back(argv[++i]);
        } else if (arg == "--item" && i + 2 < argc) {
            if (!ToInt(argv[i + 1], &options->item_width) ||
                !ToInt(argv[i + 2], &options->item_height)) {
                return false;
            }
            i += 2;
        } else if (arg == "--items" && has_next) {
            if (!ToInt(argv[++i], &options->items)) return false;
        } else if ((arg == "--text" || arg == "--image" || arg == "--header") && has_next) {
            if (!SplitPair(argv[++i], &pair)) return false;
            (arg == "--text"    ? options->texts
             : arg == "--image" ? options->images
                                : options->header)
                .push_back(pair);
        } else if (arg == "--columns" && has_next) {
            // "120,80" gives two widths; an empty piece as in "120,,80" fails ToInt and so the
            // whole parse.
            std::stringstream list(argv[++i]);
            std::string one;
            while (std::getline(list, one, ',')) {
                int width = 0;
                if (!ToInt(one.c_str(), &width)) return false;
                options->columns.push_back(width);
            }
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // Two words are layout and picture; four add width and height, so three would leave a width
    // without a height.
    if (positional.size() != 2 && positional.size() != 4) return false;
    options->layout = positional[0];
    options->out = positional[1];
    if (positional.size() == 4 && (!ToInt(positional[2].c_str(), &options->width) ||
                                   !ToInt(positional[3].c_str(), &options->height))) {
        return false;
    }
    return true;
}

// Reads the whole file; "<template" anywhere in it, even inside a comment, selects the template
// preview. A file that cannot be read gives empty text and so the layout preview.
bool IsTemplate(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("<template") != std::string::npos;
}

// Only the first "%d" is replaced: "Game %d" for index 2 gives "Game 2"; the callers number items
// from 0.
std::string ItemText(const std::string& value, int index) {
    std::string out = value;
    const std::size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(index));
    return out;
}

// Only '/' counts as a separator: "skins/main.xml" gives "skins" and "main.xml" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A dark window with one list view (or list) that shows sample items.
HWINDOW BuildTemplatePreview(const Options& options) {
    const int width = options.width > 0 ? options.width : 760;
    const int height = options.height > 0 ? options.height : 300;
    HWINDOW window = XWnd_Create(0, 0, width, height, "preview");
    if (window == nullptr) return nullptr;
    XBkM_AddFill(XWnd_GetBkManager(window), XC_STATE_NORMAL, RGB(26, 26, 28));
    // A handle that fails to load is still pushed, so images[k] keeps pairing with
    // options.images[k].first in the loops below.
    std::vector<HIMAGE> images;
    for (const auto& [name, file] : options.images) {
        HIMAGE image = XImage_LoadFile(file);
        if (image == nullptr) std::fprintf(stderr, "cannot read picture %s\n", file.c_str());
        images.push_back(image);
    }
    // --columns switches from the list view to a list with a header row.
    if (!options.columns.empty()) {
        HELE list = XList_Create(10, 10, width - 20, height - 20, window);
        if (!XList_SetItemTemplateXML(list, options.layout)) return nullptr;
        HXCGUI header = XList_CreateAdapterHeader(list);
        HXCGUI rows = XList_CreateAdapter(list);
        for (std::size_t c = 0; c < options.columns.size(); ++c) {
            // Columns are named "name0", "name1", ... in the order the widths were given.
            XList_AddColumn(list, options.columns[c], "name" + std::to_string(c));
        }
        for (const auto& [name, value] : options.header) XAdMap_AddItemText(header, name, value);
        XList_SetHeaderHeight(list, 40);
        XList_SetItemHeightDefault(list, options.item_height, options.item_height);
        // The first --text value creates the row and later ones are set on it. With no --text, row
        // stays -1 and the pictures for that item are skipped.
        for (int i = 0; i < options.items; ++i) {
            int row = -1;
            for (const auto& [name, value] : options.texts) {
                if (row < 0) {
                    row = XAdTable_AddItemTextEx(rows, name, ItemText(value, i));
                } else {
                    XAdTable_SetItemTextEx(rows, row, name, ItemText(value, i));
                }
            }
            for (std::size_t k = 0; k < images.size() && row >= 0; ++k) {
                XAdTable_SetItemImageEx(rows, row, options.images[k].first, images[k]);
            }
        }
        XList_RefreshData(list);
        return window;
    }
    // Same 10-pixel margin on each side as the list above.
    HELE view = XListView_Create(10, 10, width - 20, height - 20, window);
    if (!XListView_SetItemTemplateXML(view, options.layout)) return nullptr;
    HXCGUI adapter = XListView_CreateAdapter(view);
    XListView_SetItemSize(view, options.item_width, options.item_height);
    XListView_SetColumnSpace(view, 10);
    XListView_SetRowSpace(view, 10);
    // Every sample item goes into this one group.
    const int group = XAdListView_Group_AddItemTextEx(adapter, "name", "group1");
    for (int i = 0; i < options.items; ++i) {
        int item = -1;
        for (const auto& [name, value] : options.texts) {
            if (item < 0) {
                item = XAdListView_Item_AddItemTextEx(adapter, group, name, ItemText(value, i));
            } else {
                XAdListView_Item_SetTextEx(adapter, group, item, name, ItemText(value, i));
            }
        }
        // Unlike the list branch, an item with no --text is created by its first picture, so
        // image-only templates still show items.
        for (std::size_t k = 0; k < images.size(); ++k) {
            if (item < 0) {
                item = XAdListView_Item_AddItemImageEx(adapter, group, options.images[k].first,
                                                       images[k]);
            } else {
                XAdListView_Item_SetImageEx(adapter, group, item, options.images[k].first,
                                            images[k]);
            }
        }
    }
    XListView_RefreshData(view);
    return window;
}

// Show, hide and check run in that order, so an ID given to both --show and --hide ends up hidden.
HWINDOW BuildLayoutPreview(const Options& options) {
    // Windows find their shared resources (icon, named pictures) beside the layout.
    const std::string folder = FolderOf(options.layout);
    // Must run before XC_LoadLayout so the layout can refer to the named pictures and icon.
    XC_LoadResource(orvane::platform::JoinPath(folder, "resource.res"), folder);
    HWINDOW window = XC_LoadLayout(options.layout);
    if (window == nullptr) return nullptr;
    for (const auto& id : options.show) {
        if (HXCGUI object = XC_GetObjectByIDName(window, id)) {
            XEle_Show(reinterpret_cast<HELE>(object), true);
        } else {
            std::fprintf(stderr, "no %s in the layout\n", id.c_str());
        }
    }
    for (const auto& id : options.hide) {
        if (HXCGUI object = XC_GetObjectByIDName(window, id)) {
            XEle_Show(reinterpret_cast<HELE>(object), false);
        } else {
            std::fprintf(stderr, "no %s in the layout\n", id.c_str());
        }
    }
    for (const auto& id : options.check) {
        HXCGUI object = XC_GetObjectByIDName(window, id);
        // Only objects whose type is XC_BUTTON are checked; any other type, or no object, is
        // reported and skipped.
        if (object != nullptr && XC_GetObjectType(object) == XC_BUTTON) {
            XBtn_SetCheck(reinterpret_cast<HELE>(object), true);
        } else {
            std::fprintf(stderr, "no button %s in the layout\n", id.c_str());
        }
    }
    // Resizes only when both width and height were given, keeping the window's top-left corner.
    if (options.width > 0 && options.height > 0) {
        RECT rect{};
        XWnd_GetRect(window, &rect);
        rect.right = rect.left + options.width;
        rect.bottom = rect.top + options.height;
        XWnd_SetRect(window, &rect);
    }
    return window;
}

// The first visible top-level widget with a nonzero width is the one whose grab becomes the saved
// picture.
QWidget* ShownTopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->width() > 0) return widget;
    }
    return nullptr;
}

// Lets pending layout and paint work run before the picture is taken.
void Settle() {
    QElapsedTimer clock;
    clock.start();
    // Runs events for about 300 ms, each processEvents call waiting at most 50 ms.
    while (clock.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // A bad command line prints the usage and exits with 2.
    if (!Parse(argc, argv, &options)) return Usage();
    if (!orvane::platform::FileExists(options.layout)) {
        std::fprintf(stderr, "no such file: %s\n", options.layout.c_str());
        return 1;
    }
    // Fonts are set up before any window is built so the default font applies to it.
    XInitXCGUI();
    orvane::FontTable fonts(orvane::platform::ProgramFolder());
    fonts.InitFonts(1, std::string());
    XC_SetDefaultFont(orvane::FontTable::GetFont(kRegularFontIndex));

    const bool is_template = IsTemplate(options.layout);
    HWINDOW window = is_template ? BuildTemplatePreview(options) : BuildLayoutPreview(options);
    // Both builders return null on failure; the library's last error text says why.
    if (window == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", options.layout.c_str(),
                     XC_GetLastError().c_str());
        XExitXCGUI();
        return 1;
    }
    // Layout, show and redraw are queued work that Settle lets run before the grab.
    XWnd_AdjustLayout(window);
    XWnd_ShowWindow(window, SW_SHOW);
    XWnd_RedrawWnd(window, true);
    Settle();

    QWidget* shown = ShownTopLevel();
    // QPixmap::save picks the picture format from the file suffix of the output name.
    const bool saved = shown != nullptr && shown->grab().save(QString::fromStdString(options.out));
    if (!saved) std::fprintf(stderr, "cannot write %s\n", options.out.c_str());
    XExitXCGUI();
    return saved ? 0 : 1;
}
