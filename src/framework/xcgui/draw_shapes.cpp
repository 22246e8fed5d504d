// Anti-aliased shapes, turned pictures and off-screen pictures for paint
// handlers (xcgui_draw.h).
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/xcgui/internal.h"
#include "framework/xcgui/xcgui_draw.h"

namespace orvane::xc {
namespace {

QRectF RectFOf(const RECT* rect) {
    return QRectF(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

// A drawing that owns its picture. The painter stays open between calls so
// that a frame can be built up with many of them.
class MemoryDraw : public DrawObj {
  public:
    MemoryDraw(int width, int height)
        : DrawObj(nullptr, QRect(0, 0, width, height)),
          image_(width, height, QImage::Format_ARGB32_Premultiplied) {
        image_.fill(Qt::transparent);
        own_ = std::make_unique<QPainter>(&image_);
        painter = own_.get();
    }
    ~MemoryDraw() override { own_->end(); }

    // The picture as drawn so far; the painter is closed around the read so
    // that nothing is pending in it.
    void CopyTo(QPainter& target, int x, int y) {
        own_->end();
        target.drawImage(x, y, image_);
        own_->begin(&image_);
    }

  private:
    QImage image_;
    std::unique_ptr<QPainter> own_;
};

// The painter of a drawing with smoothing on; the state goes back after.
class Smooth {
  public:
    explicit Smooth(QPainter& painter) : painter_(painter) {
        painter_.save();
        painter_.setRenderHint(QPainter::Antialiasing, true);
        painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    }
    ~Smooth() { painter_.restore(); }
    Smooth(const Smooth&) = delete;
    Smooth& operator=(const Smooth&) = delete;

  private:
    QPainter& painter_;
};

QPen PenOf(COLORREF color, unsigned char alpha, int width) {
    QPen pen(ColorOf(color, alpha));
    pen.setWidthF(std::max(1, width));
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The rectangle a stroke of width w must follow to stay inside rect.
QRectF Inset(const QRectF& rect, int width) {
    const qreal half = std::max(1, width) / 2.0;
    return rect.adjusted(half, half, -half, -half);
}

}  // namespace
}  // namespace orvane::xc

using namespace orvane::xc;

void XDraw_FillEllipse(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return;
    QPainter& painter = *object->painter;
    Smooth smooth(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColorOf(color, alpha));
    painter.drawEllipse(RectFOf(rect));
}

void XDraw_DrawEllipse(HDRAW draw, const RECT* rect, COLORREF color, unsigned char alpha,
                       int width) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return;
    QPainter& painter = *object->painter;
    Smooth smooth(painter);
    painter.setPen(PenOf(color, alpha, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(Inset(RectFOf(rect), width));
}

void XDraw_FillRoundRect(HDRAW draw, const RECT* rect, int rx, int ry, COLORREF color,
                         unsigned char alpha) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return;
    const QRectF area = RectFOf(rect);
    if (area.isEmpty()) return;
    QPainter& painter = *object->painter;
    Smooth smooth(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColorOf(color, alpha));
    painter.drawRoundedRect(area, std::clamp<qreal>(rx, 0, area.width() / 2),
                            std::clamp<qreal>(ry, 0, area.height() / 2));
}

void XDraw_DrawRoundRect(HDRAW draw, const RECT* rect, int rx, int ry, COLORREF color,
                         unsigned char alpha, int width) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr) return;
    const QRectF area = Inset(RectFOf(rect), width);
    if (area.isEmpty()) return;
    QPainter& painter = *object->painter;
    Smooth smooth(painter);
    painter.setPen(PenOf(color, alpha, width));
    painter.setBrush(Qt::NoBrush);
    // The stroke runs half a width inside the corners too.
    const qreal half = std::max(1, width) / 2.0;
    painter.drawRoundedRect(area, std::clamp<qreal>(rx - half, 0, area.width() / 2),
                            std::clamp<qreal>(ry - half, 0, area.height() / 2));
}

void XDraw_DrawArc(HDRAW draw, const RECT* rect, double start_degrees, double sweep_degrees,
                   COLORREF color, unsigned char alpha, int width) {
    DrawObj* object = Find<DrawObj>(draw);
    if (object == nullptr || rect == nullptr || sweep_degrees == 0) return;
    const QRectF area = Inset(RectFOf(rect), width);
    if (area.isEmpty()) return;
    QPainter& painter = *object->painter;
    Smooth smooth(painter);
    QPen pen = PenOf(color, alpha, width);
    // The ends stop square at their angles.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts sixteenths of a degree, counter-clockwise; here a degree
    // grows clockwise on the screen. More than a turn is a whole ring.
    const double sweep = std::clamp(sweep_degrees, -360.0, 360.0);
    painter.drawArc(area, static_cast<int>(std::lround(-start_degrees * 16)),
                    static_cast<int>(std::lround(-sweep * 16)));
}

void XDraw_ImageRotate(HDRAW draw, HIMAGE image, const RECT* rect, double degrees) {
    DrawObj* object = Find<DrawObj>(draw);
    ImageObj* picture = Find<ImageObj>(image);
    if (object == nullptr || picture == nullptr || rect == nullptr) return;
    const QRectF area = RectFOf(rect);
    if (area.isEmpty()) return;
    QPainter& painter = *object->painter;
    Smooth smooth(painter);
    painter.translate(area.center());
    painter.rotate(degrees);
    const QRectF around(-area.width() / 2, -area.height() / 2, area.width(), area.height());
    if (picture->adaptive) {
        DrawImage(painter, *picture, around.toRect());
    } else {
        painter.drawImage(around, picture->image);
    }
}

HDRAW XDraw_CreateMemory(int width, int height) {
    if (width <= 0 || height <= 0 || QCoreApplication::instance() == nullptr) return nullptr;
    return HandleOf<HDRAW>(new MemoryDraw(width, height));
}

void XDraw_Destroy(HDRAW draw) { delete Find<MemoryDraw>(draw); }

bool XDraw_CopyMemory(HDRAW target, HDRAW memory, int x, int y) {
    DrawObj* to = Find<DrawObj>(target);
    MemoryDraw* from = Find<MemoryDraw>(memory);
    if (to == nullptr || from == nullptr || to == from) return false;
    from->CopyTo(*to->painter, x, y);
    return true;
}
