#pragma once
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/xcgui/xcgui.h"

namespace orvane {

// The starting page's progress animation: a track filling from the left
// towards a turning fan, with leaves flying from the fan to the filled part.
class ProgressAnimation {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    // now: the clock (empty: steady_clock); seed: the leaves' randomness.
    explicit ProgressAnimation(Now now = {}, unsigned seed = 0);
    ~ProgressAnimation();
    ProgressAnimation(const ProgressAnimation&) = delete;
    ProgressAnimation& operator=(const ProgressAnimation&) = delete;
    // Loads fan.png, leaf.png and 100percent.png from the skin folder once;
    // false when one is missing (the animation then draws without it).
    bool LoadPictures(const std::string& skin_folder);
    // Back to nothing: value 0, no leaves, fan angle 0.
    void Reset();
    // 1..100 sets the target to percent * 10 when above the current target;
    // other values change nothing.
    void SetProgress(int percent);
    // Draws one frame for a rectangle of width x height into an element's
    // XE_PAINT drawing, and turns the fan for the next paint.
    void Draw(HDRAW draw, int width, int height);

    // What a test can look at.
    int target() const;       // thousandths
    int drawn_value() const;  // thousandths, at now()
    int leaf_count() const;
    int fan_angle() const;  // degrees

    // How long a move to a new target and a leaf's flight take.
    static constexpr std::chrono::milliseconds kMoveTime{500};
    static constexpr std::chrono::milliseconds kFlightTime{2000};

  private:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Leaf {
        TimePoint born;
        int rotation = 0;  // degrees at the start
        std::chrono::milliseconds delay{0};
        int half_waves = 1;
        double offset = 0;  // share of the fan's diameter, -0.3 .. 0.3
        int direction = 1;  // +1 clockwise, -1 the other way
    };

    // Where the parts of a frame of width x height go.
    struct Geometry {
        int width = 0;
        int height = 0;
        int fan_size = 0;  // diameter
        int fan_left = 0;
        int fan_top = 0;
        double fan_x = 0;  // centre
        double fan_y = 0;
        int track_left = 0;
        int track_top = 0;
        int track_height = 0;
        double track_length = 0;  // from its left end to the fan's centre
        double FillEdge(int value) const;
    };
    static Geometry GeometryFor(int width, int height);

    TimePoint Clock() const;
    int DrawnAt(TimePoint now) const;
    // Share of its way a leaf has flown at now (0 while it waits).
    static double Flown(const Leaf& leaf, TimePoint now);
    bool Flying(const Leaf& leaf, TimePoint now, int value) const;
    void DropLanded(TimePoint now);
    void DrawFrame(HDRAW draw, const Geometry& g, TimePoint now, int value);
    void DrawLeaf(HDRAW draw, const Geometry& g, const Leaf& leaf, TimePoint now) const;
    void ReleasePictures();

    Now now_;
    std::mt19937 random_;
    int from_ = 0;
    int target_ = 0;
    TimePoint move_start_{};
    std::vector<Leaf> leaves_;
    int fan_angle_ = 0;
    // The size of the last frame: where the filled part ends for the leaves.
    int last_width_ = 0;
    int last_height_ = 0;
    HIMAGE fan_ = nullptr;
    HIMAGE leaf_ = nullptr;
    HIMAGE done_ = nullptr;
    // The off-screen picture, kept while the size stays.
    HDRAW memory_ = nullptr;
    int memory_width_ = 0;
    int memory_height_ = 0;
};

}  // namespace orvane
