// A ring-shaped progress control drawn on an element: a dark double ring
// with an arc that grows clockwise from the start angle as the value rises.
#pragma once

#include "framework/xcgui/xcgui.h"

namespace orvane {

class CAnnulus_Ctrl {
  public:
    CAnnulus_Ctrl() = default;
    ~CAnnulus_Ctrl();
    CAnnulus_Ctrl(const CAnnulus_Ctrl&) = delete;
    CAnnulus_Ctrl& operator=(const CAnnulus_Ctrl&) = delete;

    // Draws the ring on the element (its paint event), inset pixels inside
    // its edge.
    void Create(HELE target, int ring_inset);
    // Shows the value (per cent of the full ring) at the next paint.
    void SetValue(float new_value);
    void Redraw();

    // Paint event: the ring and the arc of value x degrees_per_unit degrees
    // from start_angle (0 at 3 o'clock, clockwise). Drawing never changes
    // value.
    int OnEleDraw(HELE target, HDRAW draw, bool* handled);

    float value = 0.0f;
    float degrees_per_unit = 3.6f;
    float start_angle = 0.0f;
    int inset = 8;
    HELE element = nullptr;
};

}  // namespace orvane
