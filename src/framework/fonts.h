// The process-wide font table (27 fonts, referred to by index everywhere)
// and the colour palette. Sizes are corrected for the screen's DPI once, when
// the table is built.
#pragma once

#include <string>

#include "framework/xcgui/xcgui.h"

namespace orvane {

inline constexpr int kFontCount = 27;
inline constexpr const char* kUiFontFace = "微软雅黑";
// The seven-segment face of clocks and counters, beside the programs.
inline constexpr const char* kDigitalFontFile = "Font/Digifaw.ttf";

// Logical pixels per inch of the display.
int GetDpi();
// Makes GetDpi answer dpi (0: the display again). For tests.
void SetDpiForTesting(int dpi);

// A frame's font table owner: the DPI it built the fonts for and the way it
// was asked to. The fonts themselves are shared by the whole process.
class FontTable {
public:
    explicit FontTable(std::string program_folder);

    // Stores mode and text, reads the DPI, writes "dpi_value:%d\n" to the
    // console and builds the 27 fonts (replacing those of an earlier call).
    void InitFonts(int mode, std::string text);
    // size x 96 / DPI (integer division) of the UI face; not destroyed by
    // the toolkit on its own.
    HFONTX CreateUiFont(int size, int style);
    // The same from the digital font file; null when the file cannot be loaded.
    HFONTX CreateFileFont(int size, int style);

    // Destroys all 27 entries (program end).
    static void DestroyFonts();
    // Null for an index outside 0..26 or an entry that could not be built.
    static HFONTX GetFont(int index);

    int dpi() const { return dpi_; }
    int mode() const { return mode_; }
    const std::string& text() const { return text_; }

private:
    int dpi_ = 1;
    int mode_ = 1;
    std::string text_;
    std::string program_folder_;
};

// The client's named colours (0x00BBGGRR).
class ColorPalette {
public:
    static constexpr int kCount = 12;
    static constexpr int kOrange = 6;
    static constexpr int kWhite = 9;
    // 0 (black) outside 0..kCount-1.
    COLORREF GetColor(int index) const;
};

}  // namespace orvane
