// Gradient fills and background layers drawn by paint handlers
// (xcgui_draw.h).
#include <QLinearGradient>
#include <QPainter>

#include "framework/xcgui/internal.h"
#include "framework/xcgui/xcgui_draw.h"

using namespace orvane::xc;

// Fills rect with a two-colour linear ramp running from from_at to to_at, points in the drawing's
// coordinates rather than the rectangle's. Both stops share alpha. Pad spread holds the end
// colours beyond the two points, so a rectangle wider than the ramp shows flat colour on either
// side.
void XDraw_FillRectGradient(HDRAW draw, const RECT* rect, POINT from_at, COLORREF from,
                            POINT to_at, COLORREF to, unsigned char alpha) {
    DrawObj* object = Find<DrawObj>(draw);
    // Zero or negative width or height draws nothing, for example left 10 and right 10.
    if (object == nullptr || rect == nullptr || rect->right <= rect->left ||
        rect->bottom <= rect->top) {
        return;
    }
    const QRect area(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    // Graphs of many bars are drawn again a bar at a time.
    if (!object->dirty.intersects(area)) return;
    QLinearGradient ramp(QPointF(from_at.x, from_at.y), QPointF(to_at.x, to_at.y));
    ramp.setColorAt(0, ColorOf(from, alpha));
    ramp.setColorAt(1, ColorOf(to, alpha));
    ramp.setSpread(QGradient::PadSpread);
    object->painter->fillRect(area, ramp);
}

// Paints the manager's layers for state into rect, clipped by the drawing's dirty region. It
// passes true where element painting passes its draw_border flag. Returns false when a handle or
// rect is missing, otherwise whatever Paint reports.
bool XBkM_Draw(HBKM bkm, int state, HDRAW draw, const RECT* rect) {
    BkManagerObj* manager = Find<BkManagerObj>(bkm);
    DrawObj* object = Find<DrawObj>(draw);
    if (manager == nullptr || object == nullptr || rect == nullptr) return false;
    return manager->Paint(*object->painter,
                          QRect(rect->left, rect->top, rect->right - rect->left,
                                rect->bottom - rect->top),
                          state, true, object->dirty);
}
