/*
 * Builds the process-wide table of 27 fonts from kSpecs. Each size is scaled by 96/DPI, and each
 * font is registered with the layout engine under its index. DestroyFonts and GetFont are static
 * and work on that shared array, so any FontTable instance or caller sees the same fonts. The
 * palette is a fixed table of twelve colours.
 */
#include "framework/fonts.h"

#include <atomic>
#include <cstdio>

#include "platform/console.h"
#include "platform/files.h"

namespace orvane {
namespace {

// Size before DPI scaling, a style value passed to the toolkit, and whether the font comes from
// the digital font file.
struct FontSpec {
    int size;
    int style;
    bool from_file;
};

// The position of each entry is the index layouts and GetFont use; only entries 20 and 23 load
// from the font file.
constexpr FontSpec kSpecs[kFontCount] = {
    {8, 0, false},  {8, 1, false},  {8, 4, false},  {9, 0, false},  {9, 1, false},  {10, 0, false},
    {10, 4, false}, {10, 1, false}, {11, 0, false}, {11, 4, false}, {12, 0, false}, {12, 1, false},
    {12, 2, false}, {14, 0, false}, {14, 2, false}, {16, 0, false}, {16, 1, false}, {16, 2, false},
    {18, 0, false}, {18, 2, false}, {18, 0, true},  {20, 2, false}, {22, 2, false}, {24, 0, true},
    {25, 0, false}, {42, 0, false}, {50, 0, false}};

HFONTX g_fonts[kFontCount] = {};
// Zero or less means no override is in force.
std::atomic<int> g_dpi_override{0};

}  // namespace

int GetDpi() {
    const int forced = g_dpi_override.load();
    if (forced > 0) return forced;
    return XC_GetScreenDpi();
}

void SetDpiForTesting(int dpi) { g_dpi_override.store(dpi); }

FontTable::FontTable(std::string program_folder) : program_folder_(std::move(program_folder)) {}

void FontTable::InitFonts(int mode, std::string text) {
    mode_ = mode;
    text_ = std::move(text);
    dpi_ = GetDpi();
    char line[64];
    std::snprintf(line, sizeof(line), "dpi_value:%d\n", dpi_);
    platform::ConsoleWrite(line);
    // Releases the fonts of an earlier call before the array slots are overwritten.
    DestroyFonts();
    for (int i = 0; i < kFontCount; ++i) {
        const FontSpec& spec = kSpecs[i];
        g_fonts[i] = spec.from_file ? CreateFileFont(spec.size, spec.style)
                                    : CreateUiFont(spec.size, spec.style);
        // Layouts name fonts by their place in this table.
        XC_SetLayoutFont(i, g_fonts[i]);
    }
}

HFONTX FontTable::CreateUiFont(int size, int style) {
    // A display that reports no DPI is taken as the usual 96.
    const int dpi = dpi_ > 0 ? dpi_ : 96;
    // For example, size 12 gives 12 at 96 DPI and 12*96/144 = 8 at 144 DPI, because the integer
    // division truncates.
    HFONTX font = XFont_Create2(kUiFontFace, size * 96 / dpi, style);
    // Automatic destruction is turned off, so the fonts live until DestroyFonts.
    if (font != nullptr) XFont_EnableAutoDestroy(font, false);
    return font;
}

HFONTX FontTable::CreateFileFont(int size, int style) {
    const int dpi = dpi_ > 0 ? dpi_ : 96;
    const std::string file = platform::JoinPath(program_folder_, kDigitalFontFile);
    HFONTX font = XFont_CreateFromFile(file, size * 96 / dpi, style);
    if (font != nullptr) XFont_EnableAutoDestroy(font, false);
    return font;
}

void FontTable::DestroyFonts() {
    for (int i = 0; i < kFontCount; ++i) {
        if (g_fonts[i] != nullptr) XFont_Destroy(g_fonts[i]);
        g_fonts[i] = nullptr;
        // The layout slot is cleared too, so no layout keeps a destroyed font.
        XC_SetLayoutFont(i, nullptr);
    }
}

HFONTX FontTable::GetFont(int index) {
    if (index < 0 || index >= kFontCount) return nullptr;
    return g_fonts[index];
}

COLORREF ColorPalette::GetColor(int index) const {
    // A dark theme: backgrounds, panels, texts, accents.
    static constexpr COLORREF kColors[kCount] = {
        RGB(30, 31, 36),     // 0 window background
        RGB(42, 44, 51),     // 1 panel
        RGB(58, 61, 69),     // 2 panel, raised
        RGB(153, 153, 153),  // 3 secondary text
        RGB(221, 221, 221),  // 4 primary text
        RGB(72, 76, 86),     // 5 border
        RGB(246, 156, 13),   // 6 orange accent
        RGB(76, 175, 80),    // 7 good
        RGB(229, 57, 53),    // 8 bad
        RGB(255, 255, 255),  // 9 white
        RGB(0, 0, 0),        // 10 black
        RGB(33, 150, 243),   // 11 link
    };
    // An index outside 0..11 yields 0.
    if (index < 0 || index >= kCount) return 0;
    return kColors[index];
}

}  // namespace orvane
