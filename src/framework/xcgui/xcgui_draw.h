// Shapes, turned pictures and off-screen pictures for XE_PAINT handlers that
// draw more than rectangles and text. Element coordinates, colours as
// COLORREF with a separate alpha byte, everything anti-aliased.
// User-interface thread only.
#pragma once

#include "framework/xcgui/xcgui.h"

// The ellipse inside the rectangle, filled.
void XDraw_FillEllipse(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha = 255);
// A ring of the given width along the inside of the rectangle's ellipse.
void XDraw_DrawEllipse(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha = 255,
                       int width = 1);
// The arc of the rectangle's ellipse from start_degrees sweeping
// sweep_degrees (0 at 3 o'clock, growing clockwise; a sweep beyond a turn
// draws the whole ring), a stroke of the given width inside the rectangle.
void XDraw_DrawArc(HDRAW draw, const RECT* rect, double start_degrees, double sweep_degrees,
                   COLORREF color, unsigned char alpha = 255, int width = 1);
// A rectangle with corners of radius rx, ry (clamped to half the sides).
void XDraw_FillRoundRect(HDRAW draw, const RECT* rect, int rx, int ry, COLORREF color,
                         unsigned char alpha = 255);
// Its outline of the given width, inside the rectangle.
void XDraw_DrawRoundRect(HDRAW draw, const RECT* rect, int rx, int ry, COLORREF color,
                         unsigned char alpha = 255, int width = 1);
// The picture scaled into the rectangle and turned by degrees (clockwise)
// about the rectangle's centre.
void XDraw_ImageRotate(HDRAW draw, HIMAGE image, const RECT* rect, double degrees);

// The rectangle filled with a linear gradient that runs from colour `from`
// at point `from_at` to colour `to` at point `to_at` (the same gradient for
// every rectangle filled with the same points, so bars filled one by one
// share one ramp) and keeps the end colours beyond them.
void XDraw_FillRectGradient(HDRAW draw, const RECT* rect, POINT from_at, COLORREF from,
                            POINT to_at, COLORREF to, unsigned char alpha = 255);
// The background manager's layers of that state drawn into the rectangle,
// as an element draws its background. False when no layer applied.
bool XBkM_Draw(HBKM bkm, int state, HDRAW draw, const RECT* rect);

// An off-screen picture of width x height, fully transparent, to draw into
// with the XDraw_ calls and copy to a paint drawing in one go. Null for an
// empty size. Free it with XDraw_Destroy.
HDRAW XDraw_CreateMemory(int width, int height);
// Frees a drawing made by XDraw_CreateMemory; the drawings handed to paint
// handlers belong to the toolkit and are left alone.
void XDraw_Destroy(HDRAW draw);
// Copies an off-screen picture onto another drawing with its top left
// corner at x, y (alpha blended). The picture can be drawn into again after.
bool XDraw_CopyMemory(HDRAW target, HDRAW memory, int x, int y);
