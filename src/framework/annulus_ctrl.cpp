#include "framework/annulus_ctrl.h"

#include "framework/bind_event.h"
#include "framework/xcgui/xcgui_draw.h"

namespace orvane {

namespace {

// The ring's pens, outermost first, and the arc's.
constexpr COLORREF kOuterRing = RGB(0x5A, 0x5A, 0x64);
constexpr int kOuterWidth = 14;
constexpr COLORREF kInnerRing = RGB(0x32, 0x32, 0x32);
constexpr int kInnerWidth = 10;
constexpr COLORREF kArc = RGB(0x00, 0xE0, 0xDF);
constexpr int kArcWidth = 6;

// The background: a fill that lets the window show through.
constexpr COLORREF kClearFill = 0x328000;

// The pens are centred on the ring's ellipse; the drawing calls keep a
// stroke inside the rectangle they are given, so it grows by half a pen.
RECT AroundRing(const RECT& ring, int pen) {
    const int half = pen / 2;
    return RECT{ring.left - half, ring.top - half, ring.right + half, ring.bottom + half};
}

}  // namespace

CAnnulus_Ctrl::~CAnnulus_Ctrl() { XC_RemoveEventsOf(this); }

void CAnnulus_Ctrl::Create(HELE target, int ring_inset) {
    element = target;
    inset = ring_inset;
    if (element != nullptr) XC_BIND(element, XE_PAINT, 1, &CAnnulus_Ctrl::OnEleDraw);
}

void CAnnulus_Ctrl::SetValue(float new_value) { value = new_value; }

void CAnnulus_Ctrl::Redraw() {
    if (element != nullptr) XEle_Redraw(element);
}

int CAnnulus_Ctrl::OnEleDraw(HELE target, HDRAW draw, bool* handled) {
    if (target != element) return 0;
    RECT client{0, 0, 0, 0};
    if (!XDraw_GetRect(draw, &client)) return 0;
    if (HBKM background = XEle_GetBkManager(element)) {
        XBkM_Clear(background);
        XBkM_AddFill(background, XC_STATE_NORMAL, kClearFill, 0);
        XBkM_Draw(background, XC_STATE_NORMAL, draw, &client);
    }
    const RECT ring{client.left + inset, client.top + inset, client.right - inset,
                    client.bottom - inset};
    if (ring.right > ring.left && ring.bottom > ring.top) {
        RECT outer = AroundRing(ring, kOuterWidth);
        XDraw_DrawEllipse(draw, &outer, kOuterRing, 255, kOuterWidth);
        RECT inner = AroundRing(ring, kInnerWidth);
        XDraw_DrawEllipse(draw, &inner, kInnerRing, 255, kInnerWidth);
        RECT arc = AroundRing(ring, kArcWidth);
        XDraw_DrawArc(draw, &arc, start_angle, value * degrees_per_unit, kArc, 255, kArcWidth);
    }
    if (handled != nullptr) *handled = true;
    return 0;
}

}  // namespace orvane
