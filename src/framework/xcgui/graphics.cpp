// Pictures, fonts, background managers and drawing in paint handlers.
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>

#include <algorithm>

#include "framework/xcgui/internal.h"

namespace orvane::xc {
namespace {

std::string FilePath(std::string_view file) {
    std::string path(file);
    // Layouts and callers may write the product's documented "a\b" names.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Returns null when the picture failed to decode. Negative edges clamp to 0, for example left -3
// becomes 0.
HIMAGE Adopt(QImage image, int left, int top, int right, int bottom, bool adaptive) {
    if (image.isNull()) return nullptr;
    auto* object = new ImageObj(std::move(image));
    object->adaptive = adaptive;
    object->edges =
        QMargins(std::max(0, left), std::max(0, top), std::max(0, right), std::max(0, bottom));
    return HandleOf<HIMAGE>(object);
}

// Splits a length into (start edge, middle, end edge), shrinking the edges in
// proportion when the length cannot hold them.
void Split(int length, int a, int b, int* out_a, int* out_b) {
    // When both edges fit, they keep their sizes. Otherwise they share the length by ratio: length
    // 10, a 8, b 6 gives out_a 10*8/14 = 5 and out_b 5. When a and b are both 0, the first branch
    // already returned for any length of 0 or more.
    if (a + b <= length) {
        *out_a = a;
        *out_b = b;
        return;
    }
    *out_a = a + b > 0 ? length * a / (a + b) : 0;
    *out_b = length - *out_a;
}

}  // namespace

ImageObj::ImageObj(QImage image_) : Node(XC_IMAGE), image(std::move(image_)) {}

ImageObj* ImageById(std::uintptr_t id) { return Find<ImageObj>(reinterpret_cast<void*>(id)); }

void HoldImage(std::uintptr_t id) {
    if (ImageObj* image = ImageById(id)) ++image->refs;
}

void DropImage(std::uintptr_t id) {
    ImageObj* image = ImageById(id);
    if (image == nullptr) return;
    // The image is deleted once its count falls to zero or below, and its handle stops resolving
    // through Find.
    if (--image->refs <= 0) delete image;
}

// A plain picture is stretched over the whole target. An adaptive picture is cut into a 3x3 grid:
// corners keep their size, edge pieces stretch along one axis and the middle stretches along both.
void DrawImage(QPainter& painter, const ImageObj& object, const QRect& target) {
    const QImage& source = object.image;
    if (source.isNull() || target.isEmpty()) return;
    if (!object.adaptive) {
        painter.drawImage(target, source);
        return;
    }
    const int sw = source.width();
    const int sh = source.height();
    // Source edges: what the picture holds.
    const int sl = std::min(object.edges.left(), sw);
    const int sr = std::min(object.edges.right(), sw - sl);
    const int st = std::min(object.edges.top(), sh);
    const int sb = std::min(object.edges.bottom(), sh - st);
    // Target edges: the same sizes unless the target is too small.
    int tl, tr, tt, tb;
    Split(target.width(), sl, sr, &tl, &tr);
    Split(target.height(), st, sb, &tt, &tb);
    // These are slice boundaries. With width 30, edges 10 and 10 and a target 100 wide at x 0, sx
    // is {0,10,20,30} and tx is {0,10,90,100}, so the middle 10 pixels stretch to 80.
    const int sx[4] = {0, sl, sw - sr, sw};
    const int sy[4] = {0, st, sh - sb, sh};
    const int tx[4] = {target.left(), target.left() + tl, target.left() + target.width() - tr,
                       target.left() + target.width()};
    const int ty[4] = {target.top(), target.top() + tt, target.top() + target.height() - tb,
                       target.top() + target.height()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRect from(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
            const QRect to(tx[col], ty[row], tx[col + 1] - tx[col], ty[row + 1] - ty[row]);
            // Slices of zero size, such as the corners when an edge is 0, are skipped instead of
            // being drawn empty.
            if (from.isEmpty() || to.isEmpty()) continue;
            painter.drawImage(to, source, from);
        }
    }
}

HIMAGE LoadImageFile(const std::string& path) {
    QImage image;
    if (!image.load(Q(FilePath(path)))) {
        // A failed load is reported and gives a null handle. Memory loads below return null
        // without a report.
        Diagnose("picture cannot be read: " + path);
        return nullptr;
    }
    return Adopt(std::move(image), 0, 0, 0, 0, false);
}

FontObj::FontObj(QFont font_, std::string face_, int size_, int style_)
    : Node(XC_FONT), font(std::move(font_)), face(std::move(face_)), size(size_), style(style_) {}

FontObj* FontById(std::uintptr_t id) { return Find<FontObj>(reinterpret_cast<void*>(id)); }

void HoldFont(std::uintptr_t id) {
    if (FontObj* font = FontById(id)) ++font->refs;
}

void DropFont(std::uintptr_t id) {
    FontObj* font = FontById(id);
    if (font == nullptr) return;
    // Without auto_destroy, a font whose count reaches zero stays alive until XFont_Destroy.
    if (--font->refs <= 0 && font->auto_destroy) delete font;
}

BkManagerObj::BkManagerObj(Node* owner) : Node(XC_BKM), owner_(owner) {}

BkManagerObj::~BkManagerObj() {
    // The owner is going too: nothing to tell it.
    owner_ = nullptr;
    // Clear releases the held images. Because owner_ is already null, Changed does not reach into
    // the departing owner.
    Clear();
}

WindowWidget* BkManagerObj::OwnerWindow() const {
    return owner_ != nullptr ? owner_->OwnerWindow() : nullptr;
}

void BkManagerObj::AddFill(int states, QColor color) {
    entries_.push_back({Entry::kFill, states, color, 0, 0});
    Changed();
}

void BkManagerObj::AddImage(int states, std::uintptr_t image) {
    // Unknown image handles are ignored. A valid one gains a reference that Clear gives back.
    if (ImageById(image) == nullptr) return;
    HoldImage(image);
    entries_.push_back({Entry::kImage, states, QColor(), 0, image});
    Changed();
}

void BkManagerObj::AddBorder(int states, QColor color, int width) {
    // Border widths below 1 are raised to 1.
    entries_.push_back({Entry::kBorder, states, color, std::max(1, width), 0});
    Changed();
}

void BkManagerObj::Clear() {
    // An empty manager returns here, so the owner's opacity is not refreshed for nothing.
    if (entries_.empty()) return;
    for (const Entry& entry : entries_) {
        if (entry.kind == Entry::kImage) DropImage(entry.image);
    }
    entries_.clear();
    Changed();
}

// Opacity depends on the entries, so the owner recomputes it. A manager made by XBkM_Create has no
// owner and does nothing here.
void BkManagerObj::Changed() {
    if (auto* item = dynamic_cast<ItemWidget*>(owner_)) {
        item->RefreshOpaque();
    } else if (auto* window = dynamic_cast<WindowWidget*>(owner_)) {
        window->RefreshOpaque();
    }
}

// Priority is disabled, then checked, then the hover/normal/pressed bits, each used only if some
// entry carries it. For example, state HOVER|CHECKED with CHECKED entries picks CHECKED. With no
// matches the result falls back to NORMAL even when no entry has NORMAL.
int BkManagerObj::BitFor(int state) const {
    auto has = [this](int bit) {
        return std::any_of(entries_.begin(), entries_.end(),
                           [bit](const Entry& e) { return (e.states & bit) != 0; });
    };
    // The most specific state that has entries of its own.
    int bit = XC_STATE_NORMAL;
    const int primary = state & (XC_STATE_NORMAL | XC_STATE_HOVER | XC_STATE_PRESSED);
    if ((state & XC_STATE_DISABLED) && has(XC_STATE_DISABLED)) {
        bit = XC_STATE_DISABLED;
    } else if ((state & XC_STATE_CHECKED) && has(XC_STATE_CHECKED)) {
        bit = XC_STATE_CHECKED;
    } else if (primary != 0 && has(primary)) {
        bit = primary;
    }
    return bit;
}

// Only a fill at alpha 255 in the chosen state counts; images and borders never make the rectangle
// opaque.
bool BkManagerObj::CoversOpaque(int state) const {
    const int bit = BitFor(state);
    // A fill covers the rectangle wherever it comes among the entries.
    return std::any_of(entries_.begin(), entries_.end(), [bit](const Entry& e) {
        return (e.states & bit) != 0 && e.kind == Entry::kFill && e.color.alpha() == 255;
    });
}

// Entries paint in the order they were added, so later ones cover earlier ones. The result is true
// if anything was drawn, or if a border was left intact.
bool BkManagerObj::Paint(QPainter& painter, const QRect& rect, int state, bool borders,
                         const QRect& dirty) const {
    if (entries_.empty()) return false;
    const int bit = BitFor(state);
    bool drew = false;
    for (const Entry& entry : entries_) {
        if ((entry.states & bit) == 0) continue;
        switch (entry.kind) {
            case Entry::kFill:
                painter.fillRect(rect, entry.color);
                drew = true;
                break;
            case Entry::kImage:
                if (ImageObj* image = ImageById(entry.image)) {
                    DrawImage(painter, *image, rect);
                    drew = true;
                }
                break;
            case Entry::kBorder:
                // A redraw well inside the frame leaves it as it was.
                if (borders && !dirty.isEmpty() &&
                    rect.adjusted(entry.width + 1, entry.width + 1, -(entry.width + 1),
                                  -(entry.width + 1))
                        .contains(dirty)) {
                    drew = true;
                } else if (borders) {
                    painter.save();
                    QPen pen(entry.color);
                    pen.setWidth(entry.width);
                    pen.setJoinStyle(Qt::MiterJoin);
                    painter.setPen(pen);
                    painter.setBrush(Qt::NoBrush);
                    // The pen is centred on the path, so the rect is inset by half the width on
                    // the top and left and the remainder on the other sides. Width 3 gives
                    // adjusted(1,1,-2,-2), which keeps the stroke inside rect.
                    const int half = entry.width / 2;
                    painter.drawRect(
                        rect.adjusted(half, half, -(entry.width - half), -(entry.width - half)));
                    painter.restore();
                    drew = true;
                }
                break;
        }
    }
    return drew;
}

// The dirty area starts as the whole rectangle.
DrawObj::DrawObj(QPainter* painter_, QRect rect_)
    : Node(XC_DRAW), painter(painter_), rect(rect_), dirty(rect_) {}

}  // namespace orvane::xc

using namespace orvane::xc;

// ---------------------------------------------------------------------------
// Images

HIMAGE XImage_LoadFile(std::string_view file) { return LoadImageFile(std::string(file)); }

HIMAGE XImage_LoadMemory(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    QImage image;
    if (!image.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size))) {
        return nullptr;
    }
    return Adopt(std::move(image), 0, 0, 0, 0, false);
}

HIMAGE XImage_LoadFileAdaptive(std::string_view file, int left, int top, int right, int bottom) {
    QImage image;
    if (!image.load(Q(FilePath(file)))) {
        Diagnose("picture cannot be read: " + std::string(file));
        return nullptr;
    }
    return Adopt(std::move(image), left, top, right, bottom, true);
}

HIMAGE XImage_LoadMemoryAdaptive(const void* data, std::size_t size, int left, int top, int right,
                                 int bottom) {
    if (data == nullptr || size == 0) return nullptr;
    QImage image;
    if (!image.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size))) {
        return nullptr;
    }
    return Adopt(std::move(image), left, top, right, bottom, true);
}

void XImage_AddRef(HIMAGE image) { HoldImage(reinterpret_cast<std::uintptr_t>(image)); }

void XImage_Release(HIMAGE image) { DropImage(reinterpret_cast<std::uintptr_t>(image)); }

// Unknown handles report 0, the same as a freed image.
int XImage_GetRefCount(HIMAGE image) {
    ImageObj* object = Find<ImageObj>(image);
    return object != nullptr ? object->refs : 0;
}

int XImage_GetWidth(HIMAGE image) {
    ImageObj* object = Find<ImageObj>(image);
    return object != nullptr ? object->image.width() : 0;
}

int XImage_GetHeight(HIMAGE image) {
    ImageObj* object = Find<ImageObj>(image);
    return object != nullptr ? object->image.height() : 0;
}

bool XImage_IsAdaptive(HIMAGE image) {
    ImageObj* object = Find<ImageObj>(image);
    return object != nullptr && object->adaptive;
}

// ---------------------------------------------------------------------------
// Fonts

namespace {

// Every style flag is set or cleared, so flags already on the passed font are overwritten. Sizes
// below 1 point become 1.
QFont Styled(QFont font, int size, int style) {
    font.setPointSize(std::max(1, size));
    font.setBold((style & XC_FONT_STYLE_BOLD) != 0);
    font.setItalic((style & XC_FONT_STYLE_ITALIC) != 0);
    font.setUnderline((style & XC_FONT_STYLE_UNDERLINE) != 0);
    font.setStrikeOut((style & XC_FONT_STYLE_STRIKEOUT) != 0);
    return font;
}

}  // namespace

HFONTX XFont_Create2(std::string_view face, int size, int style) {
    // Returns null until a Qt application object exists.
    if (QCoreApplication::instance() == nullptr) return nullptr;
    QFont font(Q(face));
    auto* object = new FontObj(Styled(font, size, style), std::string(face), size, style);
    return HandleOf<HFONTX>(object);
}

HFONTX XFont_CreateFromFile(std::string_view file, int size, int style) {
    if (QCoreApplication::instance() == nullptr) return nullptr;
    // A font file is added to the program's fonts once; its faces stay known.
    static std::map<std::string, QString> families;
    const std::string path = FilePath(file);
    auto known = families.find(path);
    if (known == families.end()) {
        const int id = QFontDatabase::addApplicationFont(Q(path));
        if (id < 0) {
            Diagnose("font file cannot be read: " + path);
            return nullptr;
        }
        const QStringList faces = QFontDatabase::applicationFontFamilies(id);
        if (faces.isEmpty()) return nullptr;
        known = families.emplace(path, faces.front()).first;
    }
    QFont font(known->second);
    // The stored face is the family read from the file, not the file name.
    auto* object = new FontObj(Styled(font, size, style), U8(known->second), size, style);
    return HandleOf<HFONTX>(object);
}

void XFont_EnableAutoDestroy(HFONTX font, bool enable) {
    if (FontObj* object = Find<FontObj>(font)) object->auto_destroy = enable;
}

// Deletes regardless of the reference count or auto_destroy. An unknown handle gives delete on
// null, which does nothing.
void XFont_Destroy(HFONTX font) { delete Find<FontObj>(font); }

bool XFont_GetInfo(HFONTX font, XcFontInfo* info) {
    FontObj* object = Find<FontObj>(font);
    if (object == nullptr || info == nullptr) return false;
    info->face = object->face;
    // face is the name that was asked for, while resolved_face is the family Qt actually matched.
    info->resolved_face = U8(QFontInfo(object->font).family());
    info->size = object->size;
    info->style = object->style;
    return true;
}

// ---------------------------------------------------------------------------
// Background managers

HBKM XBkM_Create() { return HandleOf<HBKM>(new BkManagerObj(nullptr)); }

void XBkM_Destroy(HBKM bkm) {
    BkManagerObj* object = Find<BkManagerObj>(bkm);
    // The managers of windows and elements go with them.
    if (object != nullptr && !object->owned()) delete object;
}

void XBkM_AddFill(HBKM bkm, int state, COLORREF color, unsigned char alpha) {
    if (BkManagerObj* object = Find<BkManagerObj>(bkm))
        object->AddFill(state, ColorOf(color, alpha));
}

void XBkM_AddImage(HBKM bkm, int state, HIMAGE image) {
    if (BkManagerObj* object = Find<BkManagerObj>(bkm)) {
        object->AddImage(state, reinterpret_cast<std::uintptr_t>(image));
    }
}

void XBkM_AddBorder(HBKM bkm, int state, COLORREF color, unsigned char alpha, int width) {
    if (BkManagerObj* object = Find<BkManagerObj>(bkm)) {
        object->AddBorder(state, ColorOf(color, alpha), width);
    }
}

void XBkM_Clear(HBKM bkm) {
    if (BkManagerObj* object = Find<BkManagerObj>(bkm)) object->Clear();
}

int XBkM_GetCount(HBKM bkm) {
    BkManagerObj* object = Find<BkManagerObj>(bkm);
    return object != nullptr ? object->Count() : 0;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// Example: left 10 and right 30 give width 20.
QRect RectOf(const RECT* rect) {
    // Right and bottom are exclusive.
    return QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

}  // namespace

void XDraw_FillRect(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha) {
    DrawObj* object = Find<DrawObj>(draw);
    // Fills that lie wholly outside the dirty area are skipped.
    if (object == nullptr || rect == nullptr || !object->dirty.intersects(RectOf(rect))) return;
    object->painter->fillRect(RectOf(rect), ColorOf(color, alpha));
}

void XDraw_DrawRect(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha, int width) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return;
    QPainter& painter = *object->painter;
    painter.save();
    QPen pen(ColorOf(color, alpha));
    pen.setWidth(std::max(1, width));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Right and bottom shrink by width - 1. For example, width 3 on RECT 0..100 strokes a QRect 98
    // wide.
    painter.drawRect(RectOf(rect).adjusted(0, 0, -(pen.width() - 1), -(pen.width() - 1)));
    painter.restore();
}

void XDraw_DrawText(HDRAW draw, std::string_view text, const RECT* rect, HFONTX font,
                    COLORREF color, int align) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return;
    QPainter& painter = *object->painter;
    painter.save();
    FontObj* font_object = Find<FontObj>(font);
    // An unknown font handle falls back to DefaultFont. Text is always drawn at full alpha.
    painter.setFont(font_object != nullptr ? font_object->font : DefaultFont());
    painter.setPen(ColorOf(color, 255));
    painter.drawText(RectOf(rect), QtAlignOf(align), Q(text));
    painter.restore();
}

void XDraw_Image(HDRAW draw, HIMAGE image, const RECT* rect) {
    DrawObj* object = Find<DrawObj>(draw);
    ImageObj* picture = Find<ImageObj>(image);
    if (object == nullptr || picture == nullptr || rect == nullptr) return;
    DrawImage(*object->painter, *picture, RectOf(rect));
}

// QRect::right() is inclusive, so 1 is added back: x 0 with width 100 has right() 99, which is
// reported as 100.
bool XDraw_GetRect(HDRAW draw, RECT* rect) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return false;
    *rect = {object->rect.left(), object->rect.top(), object->rect.right() + 1,
             object->rect.bottom() + 1};
    return true;
}
