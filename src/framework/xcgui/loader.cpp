// Layout files and resource files (both XML; docs/layout-format.md).
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <set>

#include "framework/xcgui/list_internal.h"

namespace orvane::xc {
namespace {

// Turns every backslash into a forward slash so paths from layout attributes and callers can be
// joined and split on '/' alone; FolderOf relies on this having run first.
std::string Slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Returns everything before the last '/', so "ui/main/window.xml" gives "ui/main"; a bare name
// such as "window.xml" gives "." so relative picture and template paths still resolve.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// Parses the whole file into a tree of XmlNode values, keeping each element's tag, start line and
// attributes in document order. On failure it fills *error with a "path:line:" message and returns
// false, and *root may then hold a partial tree. Text content is rejected, so every value in a
// layout lives in an attribute.
bool ReadXml(const std::string& path, XmlNode* root, std::string* error) {
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + ": cannot be read";
        return false;
    }
    QXmlStreamReader reader(&file);
    // Stack of the elements currently open, innermost last. Only the innermost node's children
    // vector grows, and none of its own children is on the stack at that moment, so pushing a
    // child cannot move any node this stack points at.
    std::vector<XmlNode*> open;
    bool have_root = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            XmlNode node;
            node.tag = reader.name().toString();
            // At a StartElement the reader's line is the line of that tag, which every later
            // diagnostic about this node reports.
            node.line = reader.lineNumber();
            for (const auto& attribute : reader.attributes()) {
                node.attributes.emplace_back(attribute.name().toString(),
                                             attribute.value().toString());
            }
            // An empty stack means a top-level element: the first one becomes *root and is pushed
            // as the parent of what follows.
            if (open.empty()) {
                if (have_root) break;  // the reader reports the second root
                *root = std::move(node);
                have_root = true;
                open.push_back(root);
            } else {
                // The node is moved into its parent first and the stack then points at
                // children.back(), the stored copy, not the local that is about to go away.
                open.back()->children.push_back(std::move(node));
                open.push_back(&open.back()->children.back());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Pops the element just closed so the next start tag attaches to its parent.
            if (!open.empty()) open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !reader.isWhitespace()) {
            *error = path + ":" + std::to_string(reader.lineNumber()) +
                     ": text outside an attribute is not used; put it in text=\"...\"";
            return false;
        }
    }
    if (reader.hasError()) {
        *error = path + ":" + std::to_string(reader.lineNumber()) + ": " + U8(reader.errorString());
        return false;
    }
    // A file holding only a prolog, comments or whitespace parses without error but yields no
    // element, which is rejected here.
    if (!have_root) {
        *error = path + ": empty document";
        return false;
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Attribute values

bool ParseInt(const QString& text, int* out) {
    bool ok = false;
    // Trims surrounding whitespace before converting, so " 12 " gives 12; *out is written only on
    // success, so callers keep their default when the text is bad.
    const int value = text.trimmed().toInt(&ok);
    if (ok) *out = value;
    return ok;
}

bool ParseBool(const QString& text, bool* out) {
    // Case and surrounding spaces are ignored, so "Yes", " TRUE " and "1" are all true; any other
    // word fails and leaves *out untouched.
    const QString value = text.trimmed().toLower();
    if (value == "true" || value == "1" || value == "yes") {
        *out = true;
        return true;
    }
    if (value == "false" || value == "0" || value == "no") {
        *out = false;
        return true;
    }
    return false;
}

bool ParseFour(const QString& text, int out[4]) {
    // Accepts one number, copied to all four slots ("4" gives 4,4,4,4), or exactly four
    // comma-separated numbers in left, top, right, bottom order ("1,2,3,4"). Two or three parts
    // fail, and when a later part fails the earlier slots may already be written.
    const QStringList parts = text.split(',');
    if (parts.size() == 1) {
        int value = 0;
        if (!ParseInt(parts[0], &value)) return false;
        std::fill(out, out + 4, value);
        return true;
    }
    if (parts.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (!ParseInt(parts[i], &out[i])) return false;
    }
    return true;
}

bool ParseHexColor(const QString& text, QColor* out) {
    const QString value = text.trimmed();
    // Only "#RRGGBB" (7 characters) and "#AARRGGBB" (9) pass; names such as "red" and short forms
    // such as "#F00" do not.
    if (!value.startsWith('#') || (value.size() != 7 && value.size() != 9)) return false;
    bool ok = false;
    // Eight hex digits fit in a 32-bit uint, so "#80FF0000" gives bits 0x80FF0000: alpha 0x80 from
    // the top byte, then red 0xFF, green 0, blue 0. In the 7-character form the top byte is zero
    // and the three-argument QColor is opaque.
    const uint bits = value.mid(1).toUInt(&ok, 16);
    if (!ok) return false;
    if (value.size() == 7) {
        *out = QColor(static_cast<int>((bits >> 16) & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                      static_cast<int>(bits & 0xFF));
    } else {
        *out = QColor(static_cast<int>((bits >> 16) & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                      static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 24) & 0xFF));
    }
    return true;
}

bool ParseTextAlign(const QString& text, int* out) {
    // A plain number is taken as an already combined flag value. Otherwise words joined by '|' are
    // ORed: "center|vcenter|wrap" sets three flags, while "left" and "top" add nothing. Any
    // unknown word, including an empty one from a stray '|', fails before *out is written.
    if (ParseInt(text, out)) return true;
    int align = 0;
    for (const QString& part : text.split('|')) {
        const QString word = part.trimmed().toLower();
        if (word == "left" || word == "top") continue;
        if (word == "center") {
            align |= XC_TEXT_ALIGN_CENTER;
        } else if (word == "right") {
            align |= XC_TEXT_ALIGN_RIGHT;
        } else if (word == "vcenter") {
            align |= XC_TEXT_ALIGN_VCENTER;
        } else if (word == "bottom") {
            align |= XC_TEXT_ALIGN_BOTTOM;
        } else if (word == "wrap") {
            align |= XC_TEXT_ALIGN_WRAP;
        } else if (word == "ellipsis") {
            align |= XC_TEXT_ALIGN_ELLIPSIS;
        } else {
            return false;
        }
    }
    *out = align;
    return true;
}

bool ParseLayoutAlign(const QString& text, int* out) {
    // Numbers pass only inside the XC_ALIGN_LEFT..XC_ALIGN_EQUIDISTANT range; names are matched
    // after trimming and lower-casing, and an unknown name returns false without touching *out.
    if (ParseInt(text, out)) return *out >= XC_ALIGN_LEFT && *out <= XC_ALIGN_EQUIDISTANT;
    static const std::map<QString, int> names = {
        {"left", XC_ALIGN_LEFT},     {"top", XC_ALIGN_TOP},
        {"right", XC_ALIGN_RIGHT},   {"bottom", XC_ALIGN_BOTTOM},
        {"center", XC_ALIGN_CENTER}, {"equidistant", XC_ALIGN_EQUIDISTANT}};
    auto found = names.find(text.trimmed().toLower());
    if (found == names.end()) return false;
    *out = found->second;
    return true;
}

// "120" pixels, "fill", "auto", "30%" or "2*".
struct SizeSpec {
    // The sizing mode: "fill", "auto", "N%" and "N*" pick their own, while a plain number stays
    // XC_SIZE_AUTO with number set.
    int type = XC_SIZE_AUTO;
    // The percentage, the weight, or for a plain number the pixel count; zero for fill and auto.
    int value = 0;
    // Pixel size handed to the create calls; only a plain number sets it, so every other form
    // creates the object with zero for that side.
    int pixels = 0;
    bool number = false;  // given as plain pixels
};

bool ParseSize(const QString& text, SizeSpec* out) {
    // Traced cases: "fill" gives FILL; "30%" gives PERCENT with value 30; "2*" gives WEIGHT with
    // value 2 (weights must be above zero, so "0*" fails); "120" gives AUTO with value and pixels
    // 120 and number true. Negative numbers and anything else fail.
    const QString value = text.trimmed().toLower();
    int number = 0;
    if (value == "fill") {
        out->type = XC_SIZE_FILL;
    } else if (value == "auto") {
        out->type = XC_SIZE_AUTO;
    } else if (value.endsWith('%') && ParseInt(value.chopped(1), &number) && number >= 0) {
        out->type = XC_SIZE_PERCENT;
        out->value = number;
    } else if (value.endsWith('*') && ParseInt(value.chopped(1), &number) && number > 0) {
        out->type = XC_SIZE_WEIGHT;
        out->value = number;
    } else if (ParseInt(value, &number) && number >= 0) {
        out->type = XC_SIZE_AUTO;
        out->pixels = number;
        out->value = number;
        out->number = true;
    } else {
        return false;
    }
    return true;
}

int StateOfSuffix(const QString& suffix) {
    // Maps what follows "background" or "bkimage" in an attribute name to a state, with no suffix
    // meaning the normal state. An unrecognised suffix yields 0; AllowedAttributes lists only the
    // known suffixes for layout objects.
    if (suffix.isEmpty()) return XC_STATE_NORMAL;
    if (suffix == "-hover") return XC_STATE_HOVER;
    if (suffix == "-pressed") return XC_STATE_PRESSED;
    if (suffix == "-checked") return XC_STATE_CHECKED;
    if (suffix == "-disabled") return XC_STATE_DISABLED;
    return 0;
}

// In this file only CollectReferences uses it; the prefix match covers every bkimage state
// variant.
bool IsPictureAttribute(const QString& name) {
    return name == "image" || name == "bar-image" || name.startsWith("bkimage");
}

// ---------------------------------------------------------------------------
// Which attributes each kind takes

const std::set<QString>& AllowedAttributes(const QString& tag) {
    // The sets are built once, on the first call, and form a hierarchy: every object takes the
    // item attributes, most kinds add the element ones (enabled, text, backgrounds and their state
    // variants) and then their own. text and picture extend item directly, so they take no
    // background, border or focus attributes.
    static const std::set<QString> item = {"id",     "x",       "y",        "width",
                                           "height", "visible", "a11y-name"};
    static const std::set<QString> element = [] {
        std::set<QString> set = item;
        for (const char* name :
             {"enabled", "text", "font", "color", "align", "nine", "border", "border-width",
              "transparent", "mouse-through", "focusable", "draw-focus"}) {
            set.insert(name);
        }
        // The empty suffix yields plain "background" and "bkimage"; the others yield the per-state
        // variants that StateOfSuffix understands.
        for (const char* suffix : {"", "-hover", "-pressed", "-checked", "-disabled"}) {
            set.insert(QString("background") + suffix);
            set.insert(QString("bkimage") + suffix);
        }
        return set;
    }();
    static const std::set<QString> button = [] {
        std::set<QString> set = element;
        for (const char* name : {"type", "group", "checked", "action"}) set.insert(name);
        return set;
    }();
    static const std::set<QString> richedit = [] {
        std::set<QString> set = element;
        for (const char* name : {"placeholder", "placeholder-color", "password", "readonly",
                                 "multiline", "autoselect", "change-event"}) {
            set.insert(name);
        }
        return set;
    }();
    static const std::set<QString> progress = [] {
        std::set<QString> set = element;
        for (const char* name : {"range", "pos", "bar-color", "bar-image", "bar-nine", "space"}) {
            set.insert(name);
        }
        return set;
    }();
    static const std::set<QString> text = [] {
        std::set<QString> set = item;
        for (const char* name : {"text", "font", "color", "align"}) set.insert(name);
        return set;
    }();
    static const std::set<QString> picture = [] {
        std::set<QString> set = item;
        for (const char* name : {"image", "nine"}) set.insert(name);
        return set;
    }();
    // layout and window are listed in full rather than derived: a layout takes no x, y or text,
    // and a window has its own frame attributes.
    static const std::set<QString> layout = {"id",     "width",    "height",  "visible",
                                             "dir",    "padding",  "spacing", "halign",
                                             "valign", "a11y-name"};
    static const std::set<QString> window = {
        "id",     "title",        "x",        "y",           "width",      "height",  "style",
        "drag",   "transparent",  "alpha",    "body-margin", "background", "bkimage", "nine",
        "border", "border-width", "a11y-name"};
    // Helper for the list-like kinds; it is only called while their static sets are first built.
    auto with = [](const std::set<QString>& base, std::initializer_list<const char*> more) {
        std::set<QString> set = base;
        for (const char* name : more) set.insert(name);
        return set;
    };
    static const std::set<QString> scrollview = with(element, {"scrollbar-size"});
    static const std::set<QString> listview =
        with(element, {"template", "item-width", "item-height", "row-space", "column-space",
                       "group-height", "scrollbar-size"});
    static const std::set<QString> list =
        with(element, {"template", "header-height", "row-height", "row-space", "scrollbar-size"});
    static const std::set<QString> listbox =
        with(element, {"template", "row-height", "row-space", "scrollbar-size"});
    static const std::set<QString> combobox = with(element, {"template", "header-text"});
    // An empty set marks an unknown tag, which Children reports as "not a kind of object". The
    // template part tags item, group and header land here too.
    static const std::set<QString> none;
    if (tag == "element") return element;
    if (tag == "button") return button;
    if (tag == "richedit") return richedit;
    if (tag == "progress") return progress;
    if (tag == "text") return text;
    if (tag == "picture") return picture;
    if (tag == "layout") return layout;
    if (tag == "window") return window;
    if (tag == "scrollview") return scrollview;
    if (tag == "listview") return listview;
    if (tag == "list") return list;
    if (tag == "listbox") return listbox;
    if (tag == "combobox") return combobox;
    return none;
}

// Hosts that may contain nested objects. item, group and header are template part roots: they are
// never created as objects, but BuildPart passes them to Children as the host node.
bool TakesChildren(const QString& tag) {
    return tag == "window" || tag == "element" || tag == "button" || tag == "layout" ||
           tag == "scrollview" || tag == "item" || tag == "group" || tag == "header";
}

// ---------------------------------------------------------------------------
// Building

class Builder {
  public:
    // The folder of the layout file anchors every relative picture and template path; parent is
    // the window that will own the new one, or null.
    Builder(std::string path, HWINDOW parent)
        : path_(std::move(path)), folder_(FolderOf(path_)), parent_(parent) {}
    // For the parts of an item template: objects are recorded, not named.
    explicit Builder(std::string path) : Builder(std::move(path), nullptr) { template_ = true; }

    // The last failure message; Fail has also passed it to SetLastError.
    const std::string& error() const { return error_; }

    // Builds the children of one template part under an existing parent, appending a
    // TemplateObject for each created object to *out. depth_ restarts at zero so that objects
    // placed directly in the part count as top objects in Record.
    bool BuildPart(const XmlNode& part, HXCGUI parent, std::vector<TemplateObject>* out) {
        out_ = out;
        depth_ = 0;
        return Children(part, parent);
    }

    // Clears the item's background list and re-applies the background, bkimage, nine and border
    // attributes of its node, returning a template object to its declared look after ShowCell
    // replaced it.
    bool ResetBackgrounds(const XmlNode& node, ItemWidget* item) {
        item->bkm()->Clear();
        return Backgrounds(node, item->bkm());
    }

    // Builds a window from a <window> root and everything inside it. Before the window exists a
    // failure just returns null; once it exists every failure goes through Abandon, which closes
    // the half-built window. On failure error() and the last error carry the message.
    HWINDOW Build(const XmlNode& root) {
        if (root.tag != "window") return Fail(root, "the document must be a <window>");
        if (!CheckAttributes(root)) return nullptr;
        // Defaults for absent attributes, a 400 by 300 window at 0,0 in the default style; Int
        // leaves them alone when an attribute is missing.
        int width = 400;
        int height = 300;
        int x = 0;
        int y = 0;
        int style = XC_WINDOW_STYLE_DEFAULT;
        if (!Int(root, "width", &width) || !Int(root, "height", &height) || !Int(root, "x", &x) ||
            !Int(root, "y", &y) || !Int(root, "style", &style)) {
            return nullptr;
        }
        // Giving either x or y means the window is placed by the layout; with neither, the centre
        // style is ORed in, even when style was given.
        const bool placed = root.Attr("x") != nullptr || root.Attr("y") != nullptr;
        if (!placed) style |= XC_WINDOW_STYLE_CENTER;
        const QString* title = root.Attr("title");
        // A parent handle that is not a window yields no owner, and the window is then created
        // with a null native owner.
        WindowWidget* owner = WindowOf(parent_);
        HWINDOW handle =
            XWnd_Create(x, y, width, height, title != nullptr ? U8(*title) : std::string(),
                        owner != nullptr ? owner->native() : nullptr, style);
        // From here window_ is set, so Name can register ids in window_->names and Abandon has
        // something to close.
        window_ = WindowOf(handle);
        if (window_ == nullptr) return Fail(root, "the window cannot be created");

        // drag_window changes only when the attribute is present; flag is just the parse target.
        bool flag = true;
        if (const QString* drag = root.Attr("drag")) {
            if (!ParseBool(*drag, &flag)) return Abandon(root, "drag: true or false");
            window_->drag_window = flag;
        }
        int number = 0;
        if (const QString* value = root.Attr("transparent")) {
            if (!ParseInt(*value, &number)) return Abandon(root, "transparent: a number");
            // Any nonzero transparent value turns translucency on; the raw number is kept in
            // transparent_type as well.
            window_->transparent_type = number;
            window_->SetTranslucent(number != 0);
        }
        if (const QString* value = root.Attr("alpha")) {
            if (!ParseInt(*value, &number) || number < 0 || number > 255) {
                return Abandon(root, "alpha: 0 to 255");
            }
            // alpha is written as 0..255 and converted to Qt's 0.0..1.0 opacity, so 128 gives
            // about 0.5.
            window_->setWindowOpacity(number / 255.0);
        }
        if (const QString* value = root.Attr("body-margin")) {
            int four[4];
            if (!ParseFour(*value, four)) return Abandon(root, "body-margin: l,t,r,b");
            // body-margin becomes the window's border margins in left, top, right, bottom order.
            window_->border = QMargins(four[0], four[1], four[2], four[3]);
        }
        if (!Backgrounds(root, window_->bkm())) return Abandon();
        if (!Name(root, window_)) return Abandon();
        Accessible(root, handle);
        // Children come last, after the window's own id is registered, so a child reusing that id
        // is the one reported as used twice.
        if (!Children(root, handle)) return Abandon();
        return handle;
    }

  private:
    // Formats "path:line: <tag> what", stores it in error_ and publishes it with SetLastError; it
    // always returns null so Build can return its result directly.
    HWINDOW Fail(const XmlNode& node, const std::string& what) {
        error_ = path_ + ":" + std::to_string(node.line) + ": <" + U8(node.tag) + "> " + what;
        SetLastError(error_);
        return nullptr;
    }

    HWINDOW Abandon(const XmlNode& node, const std::string& what) {
        Fail(node, what);
        return Abandon();
    }

    // Closes the window built so far and forgets it; when no window exists yet it only returns
    // null.
    HWINDOW Abandon() {
        if (window_ != nullptr) window_->Close();
        window_ = nullptr;
        return nullptr;
    }

    // Bool-returning form of Fail used by everything below the window.
    bool Error(const XmlNode& node, const std::string& what) {
        Fail(node, what);
        return false;
    }

    // Checks every attribute name of one node against its kind's allowed set. itemid, binding and
    // column are let through only inside templates and never on a <layout>; outside templates they
    // are in no set, so they fail. The first unknown name stops the check.
    bool CheckAttributes(const XmlNode& node) {
        const auto& allowed = AllowedAttributes(node.tag);
        for (const auto& [name, value] : node.attributes) {
            const bool template_only = name == "itemid" || name == "binding" || name == "column";
            if (template_only && template_ && node.tag != "layout") continue;
            if (allowed.count(name) == 0) {
                Fail(node, "does not take the attribute \"" + U8(name) + "\"");
                return false;
            }
        }
        return true;
    }

    // An absent attribute succeeds and leaves *out at the caller's default; a present but
    // non-numeric one fails with a message naming it.
    bool Int(const XmlNode& node, const char* name, int* out) {
        const QString* value = node.Attr(name);
        if (value == nullptr) return true;
        if (!ParseInt(*value, out)) return Error(node, std::string(name) + ": a whole number");
        return true;
    }

    bool Bool(const XmlNode& node, const char* name, bool* out) {
        const QString* value = node.Attr(name);
        if (value == nullptr) return true;
        if (!ParseBool(*value, out)) return Error(node, std::string(name) + ": true or false");
        return true;
    }

    // "$name" looks up a colour loaded by XC_LoadResource. A missing resource is only diagnosed:
    // *out becomes an invalid QColor and the call still succeeds, and the callers in this file
    // skip applying an invalid colour. Anything else must be one of the hex forms.
    bool Color(const XmlNode& node, const QString& name, const QString& value, QColor* out) {
        if (value.startsWith('$')) {
            auto& colors = GlobalResources().colors;
            auto found = colors.find(U8(value.mid(1)));
            if (found == colors.end()) {
                Diagnose(path_ + ": no resource colour " + U8(value));
                *out = QColor();
                return true;
            }
            *out = found->second;
            return true;
        }
        if (!ParseHexColor(value, out)) {
            return Error(node, U8(name) + ": #RRGGBB, #AARRGGBB or $name");
        }
        return true;
    }

    // Returns a font id and reports parse failure through *ok, because 0 also comes back from
    // lookups that parsed fine. "$name" uses a resource font and a number indexes the layout font
    // table; a missing resource or an index not in the table gives 0 with *ok still true.
    std::uintptr_t Font(const XmlNode& node, const QString& value, bool* ok) {
        *ok = true;
        if (value.startsWith('$')) {
            auto& fonts = GlobalResources().fonts;
            auto found = fonts.find(U8(value.mid(1)));
            if (found == fonts.end()) {
                Diagnose(path_ + ": no resource font " + U8(value));
                return 0;
            }
            return found->second;
        }
        int index = 0;
        if (!ParseInt(value, &index)) {
            *ok = Error(node, "font: a font table index or $name");
            return 0;
        }
        auto& fonts = GlobalResources().layout_fonts;
        auto found = fonts.find(index);
        return found != fonts.end() ? found->second : 0;
    }

    // A picture named by the layout; null (with a diagnostic) when missing.
    HIMAGE Picture(const QString& value, const int* nine) {
        // "$name" returns a picture already loaded as a resource. Otherwise the value is a path
        // relative to the layout's folder, so "img\bg.png" in "ui/main.xml" loads "ui/img/bg.png";
        // when nine edges are given it is loaded as a stretchable nine-part image.
        if (value.startsWith('$')) {
            auto& images = GlobalResources().images;
            auto found = images.find(U8(value.mid(1)));
            if (found == images.end()) {
                Diagnose(path_ + ": no resource picture " + U8(value));
                return nullptr;
            }
            return reinterpret_cast<HIMAGE>(found->second);
        }
        const std::string file = folder_ + "/" + Slashes(U8(value));
        if (nine != nullptr)
            return XImage_LoadFileAdaptive(file, nine[0], nine[1], nine[2], nine[3]);
        return XImage_LoadFile(file);
    }

    // *present says whether the attribute was there, since out is left untouched when it is
    // absent.
    bool Nine(const XmlNode& node, const char* name, int out[4], bool* present) {
        *present = false;
        const QString* value = node.Attr(name);
        if (value == nullptr) return true;
        if (!ParseFour(*value, out)) return Error(node, std::string(name) + ": l,t,r,b");
        *present = true;
        return true;
    }

    // Applies every background attribute of a node to a background manager. Attributes are walked
    // in document order, so state entries are added in the order written, and the one nine value
    // applies to all bkimage variants of the node.
    bool Backgrounds(const XmlNode& node, BkManagerObj* bkm) {
        int nine[4];
        bool has_nine = false;
        if (!Nine(node, "nine", nine, &has_nine)) return false;
        for (const auto& [name, value] : node.attributes) {
            if (name.startsWith("background")) {
                // "background" has ten characters, so "background-hover" leaves "-hover", the
                // hover state, and plain "background" leaves an empty suffix, the normal state;
                // bkimage below strips seven the same way.
                const int state = StateOfSuffix(name.mid(10));
                QColor color;
                if (!Color(node, name, value, &color)) return false;
                // Invalid colours come from missing "$name" resources and are skipped rather than
                // added.
                if (color.isValid()) bkm->AddFill(state, color);
            } else if (name.startsWith("bkimage")) {
                const int state = StateOfSuffix(name.mid(7));
                // A null picture is skipped without failing the build.
                if (HIMAGE image = Picture(value, has_nine ? nine : nullptr)) {
                    bkm->AddImage(state, reinterpret_cast<std::uintptr_t>(image));
                }
            }
        }
        // The border is one colour for all five states; border-width defaults to 1 and is read
        // only when a border is given.
        if (const QString* value = node.Attr("border")) {
            QColor color;
            if (!Color(node, "border", *value, &color)) return false;
            int width = 1;
            if (!Int(node, "border-width", &width)) return false;
            if (color.isValid())
                bkm->AddBorder(XC_STATE_NORMAL | XC_STATE_HOVER | XC_STATE_PRESSED |
                                   XC_STATE_CHECKED | XC_STATE_DISABLED,
                               color, width);
        }
        return true;
    }

    // Sets the accessible name when a11y-name is present; it cannot fail.
    void Accessible(const XmlNode& node, HXCGUI object) {
        if (const QString* name = node.Attr("a11y-name")) XC_SetAccessibleName(object, U8(*name));
    }

    // Registers the object's id. In a normal layout ids are unique per window and map to the
    // object's numeric id in window_->names, which the lookup functions search. No id is fine; an
    // empty id is an error.
    bool Name(const XmlNode& node, Node* object) {
        const QString* id = node.Attr("id");
        if (id == nullptr) return true;
        const std::string name = U8(*id);
        if (name.empty()) return Error(node, "id: empty");
        // Template mode runs without a window, so this branch must come before any use of window_.
        if (template_) {
            // Items repeat their objects: the id names them within the item only.
            if (auto* item = dynamic_cast<ItemWidget*>(object)) item->id_name = name;
            return true;
        }
        // emplace reports false in .second when the name already exists, so a repeated id becomes
        // an error and the first registration stays.
        if (!window_->names.emplace(name, object->id()).second) {
            return Error(node, "id \"" + name + "\" is used twice");
        }
        if (auto* item = dynamic_cast<ItemWidget*>(object)) item->id_name = name;
        return true;
    }

    // Each side is parsed only when present, so a missing width or height keeps the caller's
    // SizeSpec defaults, auto with zero.
    bool Sizes(const XmlNode& node, SizeSpec* width, SizeSpec* height) {
        if (const QString* value = node.Attr("width"); value && !ParseSize(*value, width)) {
            return Error(node, "width: pixels, fill, auto, N% or N*");
        }
        if (const QString* value = node.Attr("height"); value && !ParseSize(*value, height)) {
            return Error(node, "height: pixels, fill, auto, N% or N*");
        }
        return true;
    }

    // Builds every child of node under the given parent handle, layouts through Layout and
    // everything else through Item, recursing through those. The first failure stops the walk,
    // with earlier siblings already built.
    bool Children(const XmlNode& node, HXCGUI parent) {
        bool has_layout = false;
        for (const XmlNode& child : node.children) {
            // Each direct child of a part starts with no inherited column; Record explains how
            // columns pass downward.
            if (depth_ == 0) column_ = -1;
            // Checked inside the loop, so a kind that takes no children fails only when it
            // actually has some.
            if (!TakesChildren(node.tag))
                return Error(child, "cannot be inside <" + U8(node.tag) + ">");
            if (child.tag == "window") return Error(child, "a window cannot be inside another");
            // Rejects unknown tags and also item, group and header, which are part roots and not
            // objects.
            if (AllowedAttributes(child.tag).empty())
                return Error(child, "is not a kind of object");
            if (!CheckAttributes(child)) return false;
            if (child.tag == "layout") {
                // A host other than a layout may have only one layout bound to it; layouts nested
                // inside a layout may repeat freely.
                if (node.tag != "layout") {
                    if (has_layout) return Error(child, "a second layout on the same host");
                    has_layout = true;
                }
                // depth_ rises around every level of nesting so Record can tell a part's top
                // objects (depth 0) from nested ones; objects inside a layout at the top of a part
                // are therefore not top objects.
                ++depth_;
                const bool ok = Layout(child, parent);
                --depth_;
                if (!ok) return false;
            } else if (!Item(child, parent)) {
                return false;
            }
        }
        return true;
    }

    bool Layout(const XmlNode& node, HXCGUI parent) {
        // The layout is bound to its host before any attribute is read, and its children are added
        // only after all its own attributes are set.
        auto* layout = new LayoutObj();
        // The host is whatever parent resolves to: a layout adds the new one as a box, while a
        // window or an item binds it as its layout. Any other host is an error, and the layout is
        // deleted because nothing holds it.
        Node* host = FindNode(parent);
        bool placed = false;
        if (auto* box = dynamic_cast<LayoutObj*>(host)) {
            placed = box->Add(layout);
        } else if (auto* window = dynamic_cast<WindowWidget*>(host)) {
            window->BindLayout(layout);
            placed = true;
        } else if (auto* item = dynamic_cast<ItemWidget*>(host)) {
            item->BindLayout(layout);
            placed = true;
        }
        if (!placed) {
            delete layout;
            return Error(node, "has no host");
        }
        // Accepts "h"/"horizontal" and "v"/"vertical" in any case; without dir the layout keeps
        // its own default direction.
        if (const QString* dir = node.Attr("dir")) {
            const QString value = dir->trimmed().toLower();
            if (value == "horizontal" || value == "h") {
                layout->horizontal = true;
            } else if (value == "vertical" || value == "v") {
                layout->horizontal = false;
            } else {
                return Error(node, "dir: horizontal or vertical");
            }
        }
        if (const QString* value = node.Attr("padding")) {
            int four[4];
            if (!ParseFour(*value, four)) return Error(node, "padding: l,t,r,b");
            layout->padding = QMargins(four[0], four[1], four[2], four[3]);
        }
        // spacing is parsed straight into the layout, so a missing attribute leaves its default.
        if (!Int(node, "spacing", &layout->spacing)) return false;
        if (const QString* value = node.Attr("halign");
            value && !ParseLayoutAlign(*value, &layout->align_h)) {
            return Error(node, "halign: left, right, center, equidistant or 0..5");
        }
        if (const QString* value = node.Attr("valign");
            value && !ParseLayoutAlign(*value, &layout->align_v)) {
            return Error(node, "valign: top, bottom, center, equidistant or 0..5");
        }
        SizeSpec width, height;
        if (!Sizes(node, &width, &height)) return false;
        // A number fixes a box's size; it has no size of its own to keep.
        layout->size.width_type = width.number ? XC_SIZE_FIXED : width.type;
        // Traced: "120" gives fixed 120, "fill" stays fill, "30%" stays percent 30 and "2*" stays
        // weight 2.
        layout->size.width_value = width.value;
        layout->size.height_type = height.number ? XC_SIZE_FIXED : height.type;
        layout->size.height_value = height.value;
        // visible defaults to true, so only an explicit false hides the layout.
        bool visible = true;
        if (!Bool(node, "visible", &visible)) return false;
        layout->visible = visible;
        if (!Name(node, layout)) return false;
        Accessible(node, HandleOf<HXCGUI>(layout));
        // The layout's own handle becomes the parent of its children, so nested objects are
        // created inside it.
        return Children(node, HandleOf<HXCGUI>(layout));
    }

    // Creates one object of the tag's kind, applies its attributes, records it for templates, then
    // builds its children. Children has already rejected every tag without an allowed set and sent
    // layouts elsewhere, so tag is always one of the eleven kinds below.
    bool Item(const XmlNode& node, HXCGUI parent) {
        int x = 0;
        int y = 0;
        if (!Int(node, "x", &x) || !Int(node, "y", &y)) return false;
        SizeSpec width, height;
        if (!Sizes(node, &width, &height)) return false;

        HXCGUI created = nullptr;
        const QString& tag = node.tag;
        if (tag == "element") {
            // Objects are created at their pixel size, which is zero unless width or height was a
            // plain number.
            created = XEle_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "button") {
            created = XBtn_Create(x, y, width.pixels, height.pixels, "", parent);
        } else if (tag == "richedit") {
            created = XRichEdit_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "progress") {
            created = XProgBar_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "text") {
            created = XShapeText_Create(x, y, width.pixels, height.pixels, "", parent);
        } else if (tag == "picture") {
            created = XShapePic_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "scrollview") {
            created = XSView_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "listview") {
            created = XListView_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "list") {
            created = XList_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "listbox") {
            created = XListBox_Create(x, y, width.pixels, height.pixels, parent);
        } else if (tag == "combobox") {
            created = XComboBox_Create(x, y, width.pixels, height.pixels, parent);
        }
        // A null result means the create call failed under this parent, reported as "cannot be
        // created here".
        auto* item = Find<ItemWidget>(created);
        if (item == nullptr) return Error(node, "cannot be created here");
        // Keeps the parsed type and value for later sizing; unlike Layout, a plain number stays
        // XC_SIZE_AUTO carrying the pixel value, so "120" gives AUTO with 120.
        item->item_size = {width.type, width.value, height.type, height.value};

        bool flag = true;
        if (!Bool(node, "visible", &flag)) return false;
        // Only an explicit false hides the object; otherwise it stays as created.
        if (!flag) item->SetShown(false);
        // text, font, colour and alignment use generic item setters and apply to every kind that
        // passed the attribute check.
        if (const QString* text = node.Attr("text")) item->SetText(*text);
        if (const QString* value = node.Attr("font")) {
            bool ok = true;
            const std::uintptr_t font = Font(node, *value, &ok);
            if (!ok) return false;
            item->SetFontId(font);
        }
        if (const QString* value = node.Attr("color")) {
            QColor color;
            if (!Color(node, "color", *value, &color)) return false;
            if (color.isValid()) item->SetTextColor(color);
        }
        if (const QString* value = node.Attr("align")) {
            int align = 0;
            if (!ParseTextAlign(*value, &align)) {
                return Error(node, "align: left|center|right|top|vcenter|bottom|wrap|ellipsis");
            }
            item->SetTextAlign(align);
        }
        // Element attributes (enabled, focus, backgrounds) go first for every kind that is an
        // element, then the kind-specific ones; the static casts rely on the tag having chosen the
        // create call.
        if (item->IsElement() && !ElementAttributes(node, item)) return false;
        if (tag == "button" && !ButtonAttributes(node, static_cast<ButtonWidget*>(item)))
            return false;
        if (tag == "richedit" && !EditAttributes(node, static_cast<RichEditWidget*>(item)))
            return false;
        if (tag == "progress" && !ProgressAttributes(node, static_cast<ProgressWidget*>(item))) {
            return false;
        }
        if (tag == "picture") {
            int nine[4];
            bool has_nine = false;
            // The nine edges load the picture as a stretchable nine-part image; a picture that
            // fails to load leaves the shape without one.
            if (!Nine(node, "nine", nine, &has_nine)) return false;
            if (const QString* value = node.Attr("image")) {
                if (HIMAGE image = Picture(*value, has_nine ? nine : nullptr)) {
                    static_cast<ShapePicWidget*>(item)->SetImage(
                        reinterpret_cast<std::uintptr_t>(image));
                }
            }
        }
        // Objects deriving from FamilyWidget also get ListAttributes, which reads scrollbar-size,
        // the list sizes and spacing, and template.
        if (dynamic_cast<FamilyWidget*>(item) != nullptr && !ListAttributes(node, item)) {
            return false;
        }
        // Naming comes after every attribute, so an object whose attributes fail returns before
        // its id is registered.
        if (!Name(node, item)) return false;
        Accessible(node, created);
        // out_ is set only by BuildPart, so ordinary layouts skip template bookkeeping.
        if (out_ != nullptr && !Record(node, item)) return false;
        HXCGUI inner = created;
        // A scroll view's children are built into its content object rather than the view itself.
        if (auto* view = dynamic_cast<ScrollViewWidget*>(item)) {
            inner = HandleOf<HXCGUI>(view->content);
        }
        ++depth_;
        const bool ok = Children(node, inner);
        --depth_;
        return ok;
    }

    // Template bookkeeping: which item id, binding and column an object has.
    bool Record(const XmlNode& node, ItemWidget* item) {
        // One record per created object; top is true for objects placed directly in the part.
        TemplateObject object;
        object.node = &node;
        object.object = item;
        object.top = depth_ == 0;
        if (const QString* value = node.Attr("itemid")) {
            // item_id keeps TemplateObject's default when absent; negative values are rejected.
            if (!ParseInt(*value, &object.item_id) || object.item_id < 0) {
                return Error(node, "itemid: a whole number, 0 or more");
            }
        }
        if (const QString* value = node.Attr("binding")) {
            object.binding = U8(value->trimmed());
            if (object.binding.empty()) return Error(node, "binding: a column name");
        }
        // column is allowed only on top objects and is inherited by everything nested below: a top
        // button with column="2" makes its nested children record column 2, while the next top
        // object without column resets it to -1.
        if (const QString* value = node.Attr("column")) {
            if (!object.top) return Error(node, "column: only on the top objects of a part");
            if (!ParseInt(*value, &object.column) || object.column < 0) {
                return Error(node, "column: a column number, 0 or more");
            }
            column_ = object.column;
        } else if (object.top) {
            column_ = -1;
        }
        // The parsed column is overwritten with column_, so explicit and inherited columns end up
        // in the same field.
        object.column = column_;
        // node points into the part being built, so the record's node is usable only while that
        // part's XmlNode lives.
        out_->push_back(std::move(object));
        return true;
    }

    // Applies list-family sizes and spacing through the X* calls on the object's element handle,
    // then loads an item template when one is named.
    bool ListAttributes(const XmlNode& node, ItemWidget* item) {
        auto* ele = HandleOf<HELE>(item);
        const QString& tag = node.tag;
        int number = 0;
        // Like Int but also rejects negative numbers; absence still succeeds and leaves *out
        // alone.
        auto get = [&](const char* name, int* out) -> bool {
            if (!Int(node, name, out)) return false;
            if (*out < 0) return Error(node, std::string(name) + ": 0 or more");
            return true;
        };
        if (node.Attr("scrollbar-size")) {
            if (!get("scrollbar-size", &number)) return false;
            XSView_SetScrollBarSize(ele, number);
        }
        if (tag == "listview") {
            int w = 0, h = 0;
            // Starting from the current item size means giving only item-width keeps the existing
            // height; the pair is written back even when neither attribute is present.
            XListView_GetItemSize(ele, &w, &h);
            if (!get("item-width", &w) || !get("item-height", &h)) return false;
            XListView_SetItemSize(ele, w, h);
            if (node.Attr("row-space")) {
                if (!get("row-space", &number)) return false;
                XListView_SetRowSpace(ele, number);
            }
            if (node.Attr("column-space")) {
                if (!get("column-space", &number)) return false;
                XListView_SetColumnSpace(ele, number);
            }
            if (node.Attr("group-height")) {
                if (!get("group-height", &number)) return false;
                XListView_SetGroupHeight(ele, number);
            }
        } else if (tag == "list" || tag == "listbox") {
            if (node.Attr("header-height")) {
                if (!get("header-height", &number)) return false;
                XList_SetHeaderHeight(ele, number);
            }
            if (node.Attr("row-height")) {
                if (!get("row-height", &number)) return false;
                // row-height is passed as both height arguments of XList_SetItemHeightDefault.
                XList_SetItemHeightDefault(ele, number, number);
            }
            if (node.Attr("row-space")) {
                if (!get("row-space", &number)) return false;
                XList_SetRowSpace(ele, number);
            }
        } else if (tag == "combobox") {
            if (const QString* value = node.Attr("header-text")) {
                XComboBox_SetHeaderText(ele, U8(*value));
            }
        }
        // The template path is relative to the layout's folder, like pictures; a failed template
        // load fails the build with the last error text appended.
        if (const QString* value = node.Attr("template")) {
            const std::string file = folder_ + "/" + Slashes(U8(*value));
            bool ok = false;
            if (tag == "listview") {
                ok = XListView_SetItemTemplateXML(ele, file);
            } else if (tag == "list" || tag == "listbox") {
                ok = XList_SetItemTemplateXML(ele, file);
            } else if (tag == "combobox") {
                ok = XComboBox_SetItemTemplateXML(ele, file);
            }
            if (!ok) return Error(node, "template: " + XC_GetLastError());
        }
        return true;
    }

    // Defaults when absent: enabled, not transparent, not mouse-through, focus drawn. enabled,
    // transparent and draw-focus are always written; mouse-through is only ever switched on, and
    // focus changes only when focusable is present. Backgrounds are applied last.
    bool ElementAttributes(const XmlNode& node, ItemWidget* item) {
        bool flag = true;
        if (!Bool(node, "enabled", &flag)) return false;
        item->setEnabled(flag);
        flag = false;
        if (!Bool(node, "transparent", &flag)) return false;
        item->bk_transparent = flag;
        flag = false;
        if (!Bool(node, "mouse-through", &flag)) return false;
        if (flag) item->SetMouseThrough(true);
        flag = true;
        if (!Bool(node, "draw-focus", &flag)) return false;
        item->draw_focus = flag;
        if (node.Attr("focusable") != nullptr) {
            if (!Bool(node, "focusable", &flag)) return false;
            XEle_EnableFocus(HandleOf<HELE>(item), flag);
        }
        return Backgrounds(node, item->bkm());
    }

    bool ButtonAttributes(const XmlNode& node, ButtonWidget* button) {
        // type is matched case-insensitively; without it the button keeps its kind, and group
        // likewise keeps its existing value when absent.
        if (const QString* value = node.Attr("type")) {
            const QString kind = value->trimmed().toLower();
            if (kind == "normal") {
                button->kind = XC_BUTTON_NORMAL;
            } else if (kind == "check") {
                button->kind = XC_BUTTON_CHECK;
            } else if (kind == "radio") {
                button->kind = XC_BUTTON_RADIO;
            } else {
                return Error(node, "type: normal, check or radio");
            }
        }
        if (!Int(node, "group", &button->group)) return false;
        bool checked = false;
        if (!Bool(node, "checked", &checked)) return false;
        // checked only ever sets the check state, never clears it.
        if (checked) button->SetChecked(true);
        if (const QString* value = node.Attr("action")) {
            const QString action = value->trimmed().toLower();
            // Only these two actions are accepted; the lower-cased word is what gets stored.
            if (action != "minimize" && action != "close") {
                return Error(node, "action: minimize or close");
            }
            button->action = U8(action);
        }
        return true;
    }

    bool EditAttributes(const XmlNode& node, RichEditWidget* edit) {
        // multiline, password and readonly are only ever switched on; autoselect and change-event
        // are always written, false when absent.
        if (const QString* value = node.Attr("placeholder")) edit->SetPlaceholder(*value);
        if (const QString* value = node.Attr("placeholder-color")) {
            QColor color;
            if (!Color(node, "placeholder-color", *value, &color)) return false;
            if (color.isValid()) edit->SetPlaceholderColor(color);
        }
        bool flag = false;
        if (!Bool(node, "multiline", &flag)) return false;
        if (flag) edit->SetMultiLine(true);
        flag = false;
        if (!Bool(node, "password", &flag)) return false;
        if (flag) edit->SetPassword(true);
        flag = false;
        if (!Bool(node, "readonly", &flag)) return false;
        if (flag) edit->SetReadOnly(true);
        flag = false;
        if (!Bool(node, "autoselect", &flag)) return false;
        edit->SetAutoSelectAll(flag);
        flag = false;
        if (!Bool(node, "change-event", &flag)) return false;
        edit->SetChangeEvent(flag);
        return true;
    }

    bool ProgressAttributes(const XmlNode& node, ProgressWidget* bar) {
        // range starts from the bar's current range and is floored at 0; pos is read after it and
        // clamped to 0..range, so range="100" pos="150" gives pos 100 and a negative pos gives 0.
        int value = bar->range;
        if (!Int(node, "range", &value)) return false;
        bar->range = std::max(0, value);
        value = 0;
        if (!Int(node, "pos", &value)) return false;
        bar->pos = std::clamp(value, 0, bar->range);
        // space must be exactly "left,right"; when the second part fails, space_left may already
        // be changed.
        if (const QString* text = node.Attr("space")) {
            const QStringList parts = text->split(',');
            if (parts.size() != 2 || !ParseInt(parts[0], &bar->space_left) ||
                !ParseInt(parts[1], &bar->space_right)) {
                return Error(node, "space: left,right");
            }
        }
        if (const QString* text = node.Attr("bar-color")) {
            QColor color;
            if (!Color(node, "bar-color", *text, &color)) return false;
            if (color.isValid()) bar->load_color = color;
        }
        // bar-nine belongs to bar-image only, apart from the background nine attribute.
        int nine[4];
        bool has_nine = false;
        if (!Nine(node, "bar-nine", nine, &has_nine)) return false;
        if (const QString* text = node.Attr("bar-image")) {
            if (HIMAGE image = Picture(*text, has_nine ? nine : nullptr)) {
                XProgBar_SetImageLoad(HandleOf<HELE>(bar), image);
            }
        }
        return true;
    }

    // Layout file path, used as the prefix of every message.
    std::string path_;
    // Folder of that path, base of every relative file reference.
    std::string folder_;
    // Intended owner for Build; null in template mode.
    HWINDOW parent_;
    // Window being built; null until creation and always null in template mode.
    WindowWidget* window_ = nullptr;
    std::string error_;
    // Set only by the template constructor; ids then name objects within an item and the
    // template-only attributes are let through.
    bool template_ = false;
    // Where Record appends; set by BuildPart and null otherwise.
    std::vector<TemplateObject>* out_ = nullptr;
    // Nesting level below the part or window being built.
    int depth_ = 0;
    // Column inherited by nested template objects; -1 means none.
    int column_ = -1;
};

}  // namespace

// ---------------------------------------------------------------------------
// Item templates

std::shared_ptr<const ItemTemplate> LoadItemTemplate(const std::string& file, std::string* error) {
    // Loads an item template file: a <template> root without attributes, holding at most one each
    // of <item>, <group> and <header>, which take no attributes either. Errors go to *error and
    // return null; success returns a shared template that callers cannot modify.
    auto tpl = std::make_shared<ItemTemplate>();
    tpl->path = Slashes(file);
    tpl->folder = FolderOf(tpl->path);
    XmlNode root;
    if (!ReadXml(tpl->path, &root, error)) return nullptr;
    // Builds the "path:line: <tag> " prefix for messages about one node.
    auto where = [&tpl](const XmlNode& node) {
        return tpl->path + ":" + std::to_string(node.line) + ": <" + U8(node.tag) + "> ";
    };
    if (root.tag != "template") {
        *error = tpl->path + ": the document must be a <template>";
        return nullptr;
    }
    if (!root.attributes.empty()) {
        *error = where(root) + "takes no attributes";
        return nullptr;
    }
    for (XmlNode& part : root.children) {
        XmlNode* slot = nullptr;
        if (part.tag == "item") {
            slot = &tpl->item;
        } else if (part.tag == "group") {
            slot = &tpl->group;
        } else if (part.tag == "header") {
            slot = &tpl->header;
        } else {
            *error = where(part) + "is not a template part (item, group or header)";
            return nullptr;
        }
        // An empty tag marks a slot not filled yet, since every parsed element has a name.
        if (!slot->tag.isEmpty()) {
            *error = where(part) + "is there twice";
            return nullptr;
        }
        if (!part.attributes.empty()) {
            *error = where(part) + "takes no attributes";
            return nullptr;
        }
        *slot = std::move(part);
    }
    // A trial build checks every object and value now rather than per item.
    for (const XmlNode* part : {&tpl->item, &tpl->group, &tpl->header}) {
        // Absent parts are skipped, so a template with no parts at all still loads.
        if (part->tag.isEmpty()) continue;
        // The probe is only a parent for the trial build; the records collected here are discarded
        // with it.
        auto* probe = new ElementWidget(nullptr);
        std::vector<TemplateObject> objects;
        const bool ok = BuildTemplatePart(*tpl, *part, probe, &objects, error);
        delete probe;
        if (!ok) return nullptr;
    }
    return tpl;
}

// Builds one part under parent with a fresh template-mode Builder, so no window is involved and
// ids are not registered; on failure the builder's message goes to *error.
bool BuildTemplatePart(const ItemTemplate& tpl, const XmlNode& part, ItemWidget* parent,
                       std::vector<TemplateObject>* out, std::string* error) {
    Builder builder(tpl.path);
    if (builder.BuildPart(part, HandleOf<HXCGUI>(parent), out)) return true;
    *error = builder.error();
    return false;
}

void ResetTemplateBackgrounds(const ItemTemplate& tpl, const TemplateObject& object) {
    // Skips objects that are gone or have no node; otherwise reapplies the node's declared
    // backgrounds.
    if (object.object.isNull() || object.node == nullptr) return;
    Builder builder(tpl.path);
    builder.ResetBackgrounds(*object.node, object.object.data());
}

// Shows one cell of data in a template object. A picture takes the cell's image, or 0 to clear it
// when there is none. An element given an image shows it as its normal-state background after its
// declared backgrounds are restored. Everything else, and an element without an image, shows the
// cell's text, or empty text when cell is null.
void ShowCell(const ItemTemplate& tpl, const TemplateObject& object, const Cell* cell) {
    ItemWidget* item = object.object.data();
    if (item == nullptr) return;
    const std::uintptr_t image = cell != nullptr ? cell->image.get() : 0;
    if (auto* picture = dynamic_cast<ShapePicWidget*>(item)) {
        picture->SetImage(image);
        return;
    }
    if (image != 0 && item->IsElement()) {
        // Resetting first keeps images from earlier cells from piling up when the object is
        // reused.
        ResetTemplateBackgrounds(tpl, object);
        item->bkm()->AddImage(XC_STATE_NORMAL, image);
        item->update();
        return;
    }
    item->SetText(cell != nullptr ? Q(cell->text) : QString());
}

namespace {

// Walks the whole tree without building anything: ids are listed as written, itemids with an
// "itemid:" prefix to tell them apart, and picture files resolved against the layout folder.
// "$name" resources are skipped because they name no file. Duplicates are kept.
void CollectReferences(const XmlNode& node, const std::string& folder, XcLayoutReferences* out) {
    for (const auto& [name, value] : node.attributes) {
        if (name == "id") out->ids.push_back(U8(value));
        if (name == "itemid") out->ids.push_back("itemid:" + U8(value));
        if (IsPictureAttribute(name) && !value.startsWith('$')) {
            out->pictures.push_back(folder + "/" + Slashes(U8(value)));
        }
    }
    for (const XmlNode& child : node.children) CollectReferences(child, folder, out);
}

// ---------------------------------------------------------------------------
// Resource files

bool LoadResources(const XmlNode& root, const std::string& path, const std::string& folder,
                   std::string* error) {
    // Fills the global resource tables from a <resource> document. A malformed entry fails the
    // whole call, but entries before it stay loaded; a font or picture that cannot be made is only
    // skipped.
    if (root.tag != "resource") {
        *error = path + ": the document must be a <resource>";
        return false;
    }
    Resources& resources = GlobalResources();
    for (const XmlNode& node : root.children) {
        // name and file are read up front because several kinds share them.
        const QString* name = node.Attr("name");
        const QString* file = node.Attr("file");
        const std::string where = path + ":" + std::to_string(node.line) + ": ";
        if (node.tag == "color") {
            const QString* value = node.Attr("value");
            QColor color;
            // Resource colours accept only the hex forms; a repeated name overwrites the earlier
            // colour.
            if (name == nullptr || value == nullptr || !ParseHexColor(*value, &color)) {
                *error = where + "<color> needs name and value=\"#RRGGBB\"";
                return false;
            }
            resources.colors[U8(*name)] = color;
        } else if (node.tag == "font") {
            // Defaults when size or style is absent.
            int size = 9;
            int style = 0;
            const QString* face = node.Attr("face");
            if (name == nullptr || (face == nullptr && file == nullptr) ||
                (node.Attr("size") && !ParseInt(*node.Attr("size"), &size)) ||
                (node.Attr("style") && !ParseInt(*node.Attr("style"), &style))) {
                *error = where + "<font> needs name, face or file, and numbers for size and style";
                return false;
            }
            // When both file and face are given the file wins; file paths are relative to the
            // folder argument, not to the resource file.
            HFONTX font = file != nullptr
                              ? XFont_CreateFromFile(folder + "/" + Slashes(U8(*file)), size, style)
                              : XFont_Create2(U8(*face), size, style);
            if (font == nullptr) {
                Diagnose(where + "font cannot be made");
                continue;
            }
            // Resources keep their fonts.
            XFont_EnableAutoDestroy(font, false);
            // A name defined again replaces the earlier font, which is destroyed here because
            // auto-destroy was turned off when it was loaded.
            std::uintptr_t& slot = resources.fonts[U8(*name)];
            if (slot != 0) XFont_Destroy(reinterpret_cast<HFONTX>(slot));
            slot = reinterpret_cast<std::uintptr_t>(font);
        } else if (node.tag == "image" || node.tag == "icon") {
            int number = 0;
            const QString* id = node.Attr("id");
            const bool icon = node.tag == "icon";
            // Icons are keyed by a numeric id and need no name; images are keyed by name and need
            // no id.
            if (file == nullptr ||
                (icon ? (id == nullptr || !ParseInt(*id, &number)) : name == nullptr)) {
                *error =
                    where + (icon ? "<icon> needs id and file" : "<image> needs name and file");
                return false;
            }
            int nine[4];
            const QString* edges = node.Attr("nine");
            if (edges != nullptr && !ParseFour(*edges, nine)) {
                *error = where + "nine: l,t,r,b";
                return false;
            }
            const std::string picture = folder + "/" + Slashes(U8(*file));
            // nine is read only when edges was parsed into it.
            HIMAGE image = edges != nullptr ? XImage_LoadFileAdaptive(picture, nine[0], nine[1],
                                                                      nine[2], nine[3])
                                            : XImage_LoadFile(picture);
            if (image == nullptr) continue;  // diagnosed by the loader
            // The extra reference keeps the picture alive while the table holds it; DropImage
            // releases a replaced one.
            XImage_AddRef(image);            // resources keep their pictures
            std::uintptr_t& slot = icon ? resources.icons[number] : resources.images[U8(*name)];
            // Reusing a name or icon id drops the previous picture first.
            if (slot != 0) DropImage(slot);
            slot = reinterpret_cast<std::uintptr_t>(image);
        } else {
            *error = where + "<" + U8(node.tag) + "> is not a resource";
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace orvane::xc

using namespace orvane::xc;

// Loads a resource file into the global tables. Without a Qt application object it returns false
// and sets no error. folder is the base for every file attribute inside the resource file.
bool XC_LoadResource(std::string_view file, std::string_view folder) {
    if (QCoreApplication::instance() == nullptr) return false;
    const std::string path = Slashes(std::string(file));
    XmlNode root;
    std::string error;
    if (!ReadXml(path, &root, &error) ||
        !LoadResources(root, path, Slashes(std::string(folder)), &error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

// Reads a layout file and builds its window under parent. Read errors are published here, build
// errors by Builder::Fail; without a Qt application object it returns null and sets no error.
HWINDOW XC_LoadLayout(std::string_view file, HWINDOW parent) {
    if (QCoreApplication::instance() == nullptr) return nullptr;
    const std::string path = Slashes(std::string(file));
    XmlNode root;
    std::string error;
    if (!ReadXml(path, &root, &error)) {
        SetLastError(error);
        return nullptr;
    }
    Builder builder(path, parent);
    return builder.Build(root);
}

// The instance argument is ignored; icons come only from XC_LoadResource, and an entry whose
// picture no longer resolves through ImageById gives null.
HIMAGE XC_LoadIcon(HINSTANCE, int number) {
    auto& icons = GlobalResources().icons;
    auto found = icons.find(number);
    if (found == icons.end() || ImageById(found->second) == nullptr) return nullptr;
    return reinterpret_cast<HIMAGE>(found->second);
}

// Lists the ids and picture files a layout refers to without building or validating it; ok stays
// false, with error filled, only when the file cannot be read or parsed.
XcLayoutReferences XC_ListLayoutReferences(std::string_view file) {
    XcLayoutReferences out;
    const std::string path = Slashes(std::string(file));
    XmlNode root;
    if (!ReadXml(path, &root, &out.error)) return out;
    CollectReferences(root, FolderOf(path), &out);
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------------------
// Lookup

HXCGUI XC_GetObjectByIDName(HWINDOW window, std::string_view name) {
    // With a window only its names are searched; with null every open window is searched from the
    // highest id down, and the first match wins. The names map holds numeric ids, which FindNode
    // maps back to live objects; an id whose object is gone is skipped.
    std::vector<WindowWidget*> windows;
    if (window != nullptr) {
        if (WindowWidget* one = WindowOf(window)) windows.push_back(one);
    } else {
        windows = OpenWindows();
        std::sort(windows.begin(), windows.end(),
                  [](WindowWidget* a, WindowWidget* b) { return a->id() > b->id(); });
    }
    for (WindowWidget* at : windows) {
        auto found = at->names.find(std::string(name));
        if (found == at->names.end()) continue;
        if (Node* node = FindNode(reinterpret_cast<void*>(found->second))) {
            return HandleOf<HXCGUI>(node);
        }
    }
    return nullptr;
}

// Reverse lookup by a linear scan of the owning window's names; an object with no owner window or
// no id gives an empty string.
std::string XC_GetIDName(HXCGUI object) {
    Node* node = FindNode(object);
    WindowWidget* window = node != nullptr ? node->OwnerWindow() : nullptr;
    if (window == nullptr) return {};
    for (const auto& [name, id] : window->names) {
        if (id == node->id()) return name;
    }
    return {};
}

// XC_ERROR for handles that resolve to no object.
int XC_GetObjectType(HXCGUI object) {
    Node* node = FindNode(object);
    return node != nullptr ? ObjectTypeOf(node) : XC_ERROR;
}

// True only for items that report themselves as elements.
bool XC_IsHELE(HXCGUI object) {
    auto* item = Find<ItemWidget>(object);
    return item != nullptr && item->IsElement();
}

bool XC_IsHWINDOW(HXCGUI object) { return WindowOf(object) != nullptr; }

// XC_ELE is answered by XC_IsHELE instead of an exact type match, so any item that is an element
// counts; every other type must equal ObjectTypeOf exactly.
bool XC_IsHXCGUI(HXCGUI object, int type) {
    Node* node = FindNode(object);
    if (node == nullptr) return false;
    if (type == XC_ELE) return XC_IsHELE(object);
    return ObjectTypeOf(node) == type;
}
