/*
 * Draws a progress bar whose filled part glides toward the latest percentage while leaves fly from
 * a spinning fan at its right end back along the track. SetProgress takes a new target, restarts
 * the glide from the value shown at that moment and spawns leaves. Draw works out the shown value
 * from Clock and drops leaves the fill has overtaken. It then paints the frame through DrawFrame
 * and DrawLeaf and turns the fan. Pictures that LoadPictures could not read are simply left out of
 * the frame.
 */
#include "ui/progress_animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "framework/xcgui/xcgui_draw.h"
#include "platform/files.h"

namespace orvane {
namespace {

constexpr COLORREF kBackground = RGB(0x1A, 0x1A, 0x1C);
constexpr COLORREF kDarkFill = RGB(50, 52, 56);
constexpr COLORREF kRing = RGB(0xFF, 0x9C, 0x0D);
constexpr COLORREF kTrackLine = RGB(0xFF, 0x9C, 0x80);
constexpr COLORREF kFilled = RGB(0xFF, 0x9C, 0x0E);
constexpr int kLineWidth = 4;

// Progress is kept in tenths of a percent: 100 % is 1000.
constexpr int kFull = 1000;
// Above this the leaves stop and the fan rests; from kDone the finished mark
// takes the fan's place.
constexpr int kCalm = 950;
constexpr int kDone = 990;
constexpr int kLeavesPerTarget = 15;
constexpr int kLeafLimit = 16;
constexpr int kFanStep = 30;

}  // namespace

// Maps a value to an x position: with track_left 5 and track_length 280, a value of 500 lands at 5
// + 280 * 500 / 1000 = 145.
double ProgressAnimation::Geometry::FillEdge(int value) const {
    return track_left + track_length * value / kFull;
}

// Worked for a 300 by 40 area: fan_size 24, fan_left 273 and fan_top 8 put the fan centre at (285,
// 20); the track spans y 15 to 25 and is 280 long.
ProgressAnimation::Geometry ProgressAnimation::GeometryFor(int width, int height) {
    Geometry g;
    g.width = width;
    g.height = height;
    g.fan_size = height * 3 / 5;
    g.fan_left = width - g.fan_size - 3;
    g.fan_top = (height - g.fan_size) / 2;
    g.fan_x = g.fan_left + g.fan_size / 2.0;
    g.fan_y = g.fan_top + g.fan_size / 2.0;
    g.track_left = 5;
    g.track_top = height * 3 / 8;
    g.track_height = height / 4;
    // The track ends under the fan: on the starting page the filled part
    // meets the fan's ring at about 95 %, where the fan stops.
    g.track_length = std::max(0.0, g.fan_x - g.track_left);
    return g;
}

ProgressAnimation::ProgressAnimation(Now now, unsigned seed)
    : now_(std::move(now)), random_(seed) {}

ProgressAnimation::~ProgressAnimation() {
    XDraw_Destroy(memory_);
    ReleasePictures();
}

// Returns true only when all three pictures are present. Each picture it loads gets one extra
// reference, which ReleasePictures gives back.
bool ProgressAnimation::LoadPictures(const std::string& skin_folder) {
    // Each picture is read once; only a missing one is tried again.
    auto load = [&skin_folder](HIMAGE& image, const char* name) {
        if (image != nullptr) return;
        image = XImage_LoadFile(platform::JoinPath(skin_folder, name));
        if (image != nullptr) XImage_AddRef(image);
    };
    load(fan_, "fan.png");
    load(leaf_, "leaf.png");
    load(done_, "100percent.png");
    return fan_ != nullptr && leaf_ != nullptr && done_ != nullptr;
}

void ProgressAnimation::ReleasePictures() {
    for (HIMAGE* image : {&fan_, &leaf_, &done_}) {
        if (*image != nullptr) XImage_Release(*image);
        *image = nullptr;
    }
}

// Clears progress, leaves and fan angle; the pictures, the off-screen picture and the last frame
// size stay.
void ProgressAnimation::Reset() {
    from_ = 0;
    target_ = 0;
    move_start_ = {};
    leaves_.clear();
    fan_angle_ = 0;
}

void ProgressAnimation::SetProgress(int percent) {
    // Percentages outside 1..100 and any value not above the current target are ignored, so
    // progress only moves forward.
    if (percent < 1 || percent > 100) return;
    const int value = percent * 10;
    if (value <= target_) return;
    const TimePoint now = Clock();
    // The new glide starts from what is on screen now, not from the old target, so a call in
    // mid-glide causes no jump.
    const int drawn = DrawnAt(now);
    DropLanded(now);
    from_ = drawn;
    target_ = value;
    move_start_ = now;

    std::uniform_int_distribution<int> rotation(0, 359);
    std::uniform_int_distribution<int> delay(0, 999);
    std::uniform_int_distribution<int> half_waves(1, 3);
    std::uniform_real_distribution<double> offset(-0.3, 0.3);
    std::bernoulli_distribution clockwise(0.5);
    // One leaf per whole percent still to cover, at most 15 per call and 16 alive. From a drawn
    // 300 to a target of 500 that is min(20, 15) = 15 leaves, fewer if older ones are still
    // flying.
    const int wanted = std::min((value - drawn) / 10, kLeavesPerTarget);
    for (int i = 0; i < wanted && static_cast<int>(leaves_.size()) < kLeafLimit; ++i) {
        Leaf leaf;
        leaf.born = now;
        leaf.rotation = rotation(random_);
        leaf.delay = std::chrono::milliseconds(delay(random_));
        leaf.half_waves = half_waves(random_);
        leaf.offset = offset(random_);
        leaf.direction = clockwise(random_) ? 1 : -1;
        leaves_.push_back(leaf);
    }
}

int ProgressAnimation::target() const { return target_; }

int ProgressAnimation::drawn_value() const { return DrawnAt(Clock()); }

// Counts leaves still in the air, including those waiting out their delay; none once the shown
// value is past kCalm.
int ProgressAnimation::leaf_count() const {
    const TimePoint now = Clock();
    const int value = DrawnAt(now);
    if (value > kCalm) return 0;
    return static_cast<int>(std::count_if(leaves_.begin(), leaves_.end(), [&](const Leaf& leaf) {
        return Flying(leaf, now, value);
    }));
}

int ProgressAnimation::fan_angle() const { return fan_angle_; }

ProgressAnimation::TimePoint ProgressAnimation::Clock() const {
    return now_ ? now_() : std::chrono::steady_clock::now();
}

int ProgressAnimation::DrawnAt(TimePoint now) const {
    // Linear glide over kMoveTime: from 200 to 500, halfway through the shown value is 200 + 300 *
    // 0.5 = 350. At or after the end, or with nothing to glide, it is the target.
    if (from_ == target_ || now - move_start_ >= kMoveTime) return target_;
    if (now <= move_start_) return from_;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now - move_start_).count();
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(kMoveTime).count();
    return from_ + static_cast<int>((target_ - from_) * elapsed / whole);
}

// Fraction of kFlightTime flown since the leaf's birth plus its delay: 0 while it waits, 1 and
// above once the flight is over.
double ProgressAnimation::Flown(const Leaf& leaf, TimePoint now) {
    const auto elapsed = now - leaf.born - leaf.delay;
    if (elapsed <= decltype(elapsed)::zero()) return 0;
    return std::chrono::duration<double>(elapsed) / kFlightTime;
}

// A leaf flies leftward from the fan centre toward track_left. It counts as landed once the fill
// edge has reached its x, or once its flight time is up.
bool ProgressAnimation::Flying(const Leaf& leaf, TimePoint now, int value) const {
    const double flown = Flown(leaf, now);
    if (flown >= 1) return false;
    // Before the first frame the track's place is not known yet.
    if (last_width_ <= 0 || last_height_ <= 0 || flown <= 0) return true;
    const Geometry g = GeometryFor(last_width_, last_height_);
    const double x = g.fan_x - flown * (g.fan_x - g.track_left);
    return x > g.FillEdge(value);
}

void ProgressAnimation::DropLanded(TimePoint now) {
    const int value = DrawnAt(now);
    std::erase_if(leaves_, [&](const Leaf& leaf) { return !Flying(leaf, now, value); });
}

void ProgressAnimation::Draw(HDRAW draw, int width, int height) {
    if (draw == nullptr || width <= 0 || height <= 0) return;
    const TimePoint now = Clock();
    const int value = DrawnAt(now);
    last_width_ = width;
    last_height_ = height;
    // Past kCalm the leaves are dropped and the angle is set to 0. The angle advances 30 degrees a
    // frame only while the value is at or below kCalm, a full turn every 12 frames.
    if (value > kCalm) {
        leaves_.clear();
        fan_angle_ = 0;
    } else {
        DropLanded(now);
    }
    // One off-screen picture per size: the frame reaches the element in a
    // single copy, so a half-drawn frame is never seen.
    if (memory_ == nullptr || memory_width_ != width || memory_height_ != height) {
        XDraw_Destroy(memory_);
        memory_ = XDraw_CreateMemory(width, height);
        memory_width_ = width;
        memory_height_ = height;
    }
    const Geometry g = GeometryFor(width, height);
    if (memory_ != nullptr) {
        DrawFrame(memory_, g, now, value);
        XDraw_CopyMemory(draw, memory_, 0, 0);
    } else {
        DrawFrame(draw, g, now, value);
    }
    if (value <= kCalm) fan_angle_ = (fan_angle_ + kFanStep) % 360;
}

void ProgressAnimation::DrawFrame(HDRAW draw, const Geometry& g, TimePoint now, int value) {
    const RECT all{0, 0, g.width, g.height};
    XDraw_FillRect(draw, &all, kBackground);

    // The track runs on under the fan's circle, which covers its right end.
    const int radius = g.track_height / 2;
    const int bottom = g.track_top + g.track_height;
    const RECT track{g.track_left, g.track_top, static_cast<int>(g.fan_x) + 1, bottom};
    XDraw_FillRoundRect(draw, &track, radius, radius, kDarkFill);
    XDraw_DrawRoundRect(draw, &track, radius, radius, kTrackLine, 255, kLineWidth);
    // Filled width in pixels from the track's left end: with the geometry above and a value of
    // 500, lround(145) - 5 = 140.
    const int filled = static_cast<int>(std::lround(g.FillEdge(value))) - g.track_left;
    if (filled > 0) {
        const RECT part{g.track_left, g.track_top, g.track_left + filled, bottom};
        XDraw_FillRoundRect(draw, &part, radius, radius, kFilled);
    }

    // Leaves come out from under the fan.
    for (const Leaf& leaf : leaves_) {
        if (Flown(leaf, now) > 0) DrawLeaf(draw, g, leaf, now);
    }

    const RECT circle{g.fan_left, g.fan_top, g.fan_left + g.fan_size, g.fan_top + g.fan_size};
    XDraw_FillEllipse(draw, &circle, kDarkFill);
    XDraw_DrawEllipse(draw, &circle, kRing, 255, kLineWidth);
    if (value >= kDone && done_ != nullptr) {
        // The finished mark at its own size, shrunk only to fit the circle.
        const int room = std::max(1, g.fan_size - 2 * kLineWidth);
        int w = XImage_GetWidth(done_);
        int h = XImage_GetHeight(done_);
        if (w > room || h > room) {
            const double scale = static_cast<double>(room) / std::max(w, h);
            w = std::max(1, static_cast<int>(w * scale));
            h = std::max(1, static_cast<int>(h * scale));
        }
        const int left = static_cast<int>(std::lround(g.fan_x - w / 2.0));
        const int top = static_cast<int>(std::lround(g.fan_y - h / 2.0));
        const RECT mark{left, top, left + w, top + h};
        XDraw_Image(draw, done_, &mark);
    } else if (fan_ != nullptr) {
        // The blades sit inside the ring: a 24 pixel circle leaves them an 8 by 8 square.
        const int inset = 2 * kLineWidth;
        const RECT blades{circle.left + inset, circle.top + inset, circle.right - inset,
                          circle.bottom - inset};
        XDraw_ImageRotate(draw, fan_, &blades, fan_angle_);
    }
}

void ProgressAnimation::DrawLeaf(HDRAW draw, const Geometry& g, const Leaf& leaf,
                                 TimePoint now) const {
    if (leaf_ == nullptr) return;
    const double flown = Flown(leaf, now);
    const double x = g.fan_x - flown * (g.fan_x - g.track_left);
    const double y =
        g.fan_y + leaf.offset * g.fan_size * std::sin(std::numbers::pi * leaf.half_waves * flown);
    // One turn per flight.
    const double angle = leaf.rotation + leaf.direction * 360.0 * flown;
    const int image_w = std::max(1, XImage_GetWidth(leaf_));
    const int image_h = std::max(1, XImage_GetHeight(leaf_));
    // A leaf is a sixth of the area's height wide, at least 8 pixels, and its height keeps the
    // picture's proportions.
    const int w = std::max(8, g.height / 6);
    const int h = std::max(1, w * image_h / image_w);
    const int left = static_cast<int>(std::lround(x - w / 2.0));
    const int top = static_cast<int>(std::lround(y - h / 2.0));
    const RECT place{left, top, left + w, top + h};
    XDraw_ImageRotate(draw, leaf_, &place, angle);
}

}  // namespace orvane
