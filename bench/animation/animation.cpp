// The starting page's progress animation drawn in a toolkit element of the
// page's size and repainted from a 30 ms window timer, against a plain Qt
// widget of the same size repainting the same scene (track, circle, a turned
// fan and 15 turned leaves) from a 30 ms QTimer. Both run offscreen in one
// process, in turns; the process's CPU time per second of each and the
// frames drawn per timer tick are printed, with the CPU ratio.
//
// Run: build/bench/bench_animation [seconds per turn] [turns]   (default 3 2)
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "framework/bind_event.h"
#include "framework/xcgui/xcgui.h"
#include "ui/progress_animation.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTick = 30;
constexpr int kLeaves = 15;

// Returns the CPU time of the whole process, all threads included, so each side's count also takes
// in whatever else the process does during its turn.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits `ms` while Qt's events, timers and paints among them, go on being handled in a local event
// loop that a single-shot timer quits.
void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The drawing area's size as the main window's layout gives it.
bool AreaSize(int* width, int* height) {
    // If the layout cannot be opened, `text` is empty, the search fails and the function returns
    // false.
    std::ifstream in(ORVANE_MAIN_LAYOUT);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Matches only when `width` comes before `height` inside the one tag; `[^>]*?` keeps both
    // captures from running past its closing `>`.
    const std::regex element(
        R"re(<element id="@ID_Ele_ProgressDrawBk"[^>]*?width="(\d+)"[^>]*?height="(\d+)")re");
    std::smatch found;
    if (!std::regex_search(text, found, element)) return false;
    *width = std::stoi(found[1]);
    *height = std::stoi(found[2]);
    return *width > 0 && *height > 0;
}

// A time that keeps the animation where all 15 leaves are in the air: the
// value has settled at 150 and every leaf has started (delays are below a
// second) but none has reached the filled part (about 1.7 s of flight).
class LoopingClock {
  public:
    // Folds real time into a 650 ms cycle that starts 1000 ms after `base_`: for example, 2300 ms
    // of real time gives 2300 % 650 = 350, so it returns `base_` + 1350 ms.
    Clock::time_point Now() const {
        const auto real =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - base_);
        return base_ + std::chrono::milliseconds(1000) + real % std::chrono::milliseconds(650);
    }
    // Returns elapsed time over 2 s, so it cycles between 0.5 and 0.825 as `Now` cycles.
    double Phase() const {
        return std::chrono::duration<double>(Now() - base_).count() / 2.0;  // flight share
    }

  private:
    Clock::time_point base_ = Clock::now();
};

// Summed over all turns of one side; `cpu` and `wall` cover only the measured spans, never the
// warm-up.
struct Counts {
    long ticks = 0;
    long frames = 0;
    double cpu = 0;
    double wall = 0;
};

// Runs one side: warms up, then counts ticks, frames and CPU for ms.
template <class Side>
void Measure(Side& side, int ms, Counts& total) {
    // The timer starts here, and the first 500 ms let the side settle before its counters are
    // reset.
    side.Start();
    Spin(500);
    side.ticks = 0;
    side.frames = 0;
    const double cpu = CpuSeconds();
    const auto wall = Clock::now();
    Spin(ms);
    // CPU and wall time are taken around the same `Spin(ms)`, so their quotient in `main` is CPU
    // seconds per second.
    total.cpu += CpuSeconds() - cpu;
    total.wall += std::chrono::duration<double>(Clock::now() - wall).count();
    total.ticks += side.ticks;
    total.frames += side.frames;
    // After stopping, 100 ms lets pending redraws finish before the next side starts.
    side.Stop();
    Spin(100);
}

class ToolkitSide {
  public:
    ToolkitSide(int width, int height, const LoopingClock& clock)
        : width_(width), height_(height), animation_([&clock] { return clock.Now(); }, 1) {
        // Missing pictures are only reported; the run goes on.
        if (!animation_.LoadPictures(ORVANE_SKIN_DIR))
            std::fprintf(stderr, "pictures missing in %s\n", ORVANE_SKIN_DIR);
        window_ = XWnd_Create(0, 0, width, height, "animation");
        element_ = XEle_Create(0, 0, width, height, window_);
        orvane::RegisterEvent(element_, XE_PAINT, 0, this, &ToolkitSide::OnDraw, "");
        orvane::RegisterEvent(window_, WM_TIMER, 0, this, &ToolkitSide::OnTimer, "");
        XWnd_ShowWindow(window_, SW_SHOW);
        // The plain widget draws its fill at 0.15 of the track's length to match this.
        animation_.SetProgress(15);
    }
    ~ToolkitSide() { XWnd_CloseWindow(window_); }

    // The timer id 1 is the one `Stop` kills.
    void Start() { XWnd_SetTimer(window_, 1, kTick); }
    void Stop() { XWnd_KillTimer(window_, 1); }
    int leaves() const { return animation_.leaf_count(); }

    long ticks = 0;
    long frames = 0;

  private:
    // Each tick only asks for a redraw; `frames` counts the paints that follow, so frames per tick
    // below 1 means some ticks brought no paint.
    int OnTimer(unsigned, bool*) {
        ++ticks;
        XEle_Redraw(element_);
        return 0;
    }
    int OnDraw(HDRAW draw, bool* handled) {
        ++frames;
        animation_.Draw(draw, width_, height_);
        *handled = true;
        return 0;
    }

    int width_;
    int height_;
    orvane::ProgressAnimation animation_;
    HWINDOW window_ = nullptr;
    HELE element_ = nullptr;
};

// The same scene straight on a QWidget.
class PlainWidget : public QWidget {
  public:
    PlainWidget(int width, int height, const LoopingClock& clock) : clock_(clock) {
        setFixedSize(width, height);
        fan_.load(QString(ORVANE_SKIN_DIR) + "/fan.png");
        leaf_.load(QString(ORVANE_SKIN_DIR) + "/leaf.png");
        // Seed 1 gives the same leaves every run. A braced list is evaluated left to right, so the
        // draws fill `rotation`, `start` (0 to 0.5), `waves` (1 to 3), `offset` (-0.3 to 0.3) and
        // `direction` in that order.
        std::mt19937 random(1);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < kLeaves; ++i) {
            leaves_.push_back({unit(random) * 360, unit(random) * 0.5,
                               1 + static_cast<int>(unit(random) * 3), unit(random) * 0.6 - 0.3,
                               unit(random) < 0.5 ? 1 : -1});
        }
        // `update()` only schedules a paint, so several ticks may be served by one `paintEvent`.
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++ticks;
            update();
        });
        show();
    }
    void Start() { timer_.start(kTick); }
    void Stop() { timer_.stop(); }

    long ticks = 0;
    long frames = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++frames;
        const int w = width();
        const int h = height();
        // The circle's diameter is 3/5 of the height, set 3 px from the right edge and centred
        // vertically. For example, h = 40 gives d = 24; the track runs from x = 5 to the circle's
        // centre, with top 15, height 10 and corner radius 5.
        const int d = h * 3 / 5;
        const QRectF circle(w - d - 3, (h - d) / 2, d, d);
        const QRectF track(5, h * 3 / 8, circle.center().x() - 4, h / 4);
        const qreal r = track.height() / 2;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(rect(), QColor(0x1A, 0x1A, 0x1C));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 52, 56));
        p.drawRoundedRect(track, r, r);
        p.setPen(QPen(QColor(0xFF, 0x9C, 0x80), 4));
        p.setBrush(Qt::NoBrush);
        // The 4 px outline is inset by 2 px so it lies inside the track's edge.
        p.drawRoundedRect(track.adjusted(2, 2, -2, -2), r - 2, r - 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0x9C, 0x0E));
        p.drawRoundedRect(QRectF(5, track.top(), (circle.center().x() - 5) * 0.15, track.height()),
                          r, r);

        const double flown = clock_.Phase();
        const double lw = std::max(8, h / 6);
        // The leaf's height keeps the image's aspect ratio; `max(1, …)` avoids a division by zero
        // when the image did not load.
        const double lh = lw * leaf_.height() / std::max(1, leaf_.width());
        for (const Leaf& leaf : leaves_) {
            // A leaf's share of its flight is `flown` minus its `start`. Since `start` ≤ 0.5 and
            // `flown` ≤ 0.825, the share stays below 1. For example, start 0.2 and flown 0.6 put
            // the leaf 40% of the way from the circle's centre toward x = 5.
            const double share = std::clamp(flown - leaf.start, 0.0, 1.0);
            const double x = circle.center().x() - share * (circle.center().x() - 5);
            // The vertical swing has `waves` half-periods over the flight, with an amplitude of
            // `offset` × d.
            const double y = circle.center().y() +
                             leaf.offset * d * std::sin(std::numbers::pi * leaf.waves * share);
            // `save` and `restore` keep each leaf's translation and rotation from adding up.
            p.save();
            p.translate(x, y);
            p.rotate(leaf.rotation + leaf.direction * 360 * share);
            p.drawImage(QRectF(-lw / 2, -lh / 2, lw, lh), leaf_);
            p.restore();
        }

        // The circle is drawn after the leaves, so it covers the leaves near the start of their
        // flight; the pen is still `NoPen` from before the loop.
        p.setBrush(QColor(50, 52, 56));
        p.drawEllipse(circle);
        p.setPen(QPen(QColor(0xFF, 0x9C, 0x0D), 4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(2, 2, -2, -2));
        const QRectF blades = circle.adjusted(8, 8, -8, -8);
        p.translate(blades.center());
        p.rotate(angle_);
        p.drawImage(
            QRectF(-blades.width() / 2, -blades.height() / 2, blades.width(), blades.height()),
            fan_);
        // The fan turns 30° per painted frame, not per unit of time, so its speed follows the
        // frame rate.
        angle_ = (angle_ + 30) % 360;
    }

  private:
    struct Leaf {
        double rotation;
        double start;
        int waves;
        double offset;
        int direction;
    };
    const LoopingClock& clock_;
    QImage fan_;
    QImage leaf_;
    std::vector<Leaf> leaves_;
    QTimer timer_;
    int angle_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 from `atoi`, which is raised to 1.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int turns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    // This is set before `XInitXCGUI` and before any widget is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int width = 0;
    int height = 0;
    if (!AreaSize(&width, &height)) {
        std::fprintf(stderr, "no @ID_Ele_ProgressDrawBk size in %s\n", ORVANE_MAIN_LAYOUT);
        return 1;
    }
    if (!XInitXCGUI()) {
        std::fprintf(stderr, "the toolkit does not start\n");
        return 1;
    }
    const LoopingClock clock;
    Counts ours;
    Counts peer;
    {
        ToolkitSide toolkit(width, height, clock);
        PlainWidget plain(width, height, clock);
        // 200 ms lets both windows show before the leaf count is checked.
        Spin(200);
        if (toolkit.leaves() != kLeaves) {
            std::fprintf(stderr, "the animation holds %d leaves, not %d\n", toolkit.leaves(),
                         kLeaves);
        }
        for (int turn = 0; turn < turns; ++turn) {
            // Alternate who goes first, so drift of the machine hits both.
            if (turn % 2 == 0) {
                Measure(toolkit, seconds * 1000, ours);
                Measure(plain, seconds * 1000, peer);
            } else {
                Measure(plain, seconds * 1000, peer);
                Measure(toolkit, seconds * 1000, ours);
            }
        }
    }
    XExitXCGUI();

    // Wall time is at least the spun seconds, so neither quotient divides by zero.
    const double ours_cpu = ours.cpu / ours.wall;
    const double peer_cpu = peer.cpu / peer.wall;
    // A side with no ticks reports 0 frames per tick.
    const double ours_fpt = ours.ticks > 0 ? static_cast<double>(ours.frames) / ours.ticks : 0;
    const double peer_fpt = peer.ticks > 0 ? static_cast<double>(peer.frames) / peer.ticks : 0;
    std::printf("area %d x %d, %d s x %d turns per side, %d ms timer\n", width, height, seconds,
                turns, kTick);
    std::printf("CPU per second: toolkit animation %.1f ms, plain Qt widget %.1f ms\n",
                ours_cpu * 1000, peer_cpu * 1000);
    std::printf("frames per timer tick: toolkit %.2f (%ld / %ld), plain Qt %.2f (%ld / %ld)\n",
                ours_fpt, ours.frames, ours.ticks, peer_fpt, peer.frames, peer.ticks);
    // The ratio prints as 0 when the peer used no CPU.
    std::printf("CPU ratio %.2f (goal <= 1.5), frames per tick %.2f and %.2f (goal >= 0.9)\n",
                peer_cpu > 0 ? ours_cpu / peer_cpu : 0, ours_fpt, peer_fpt);
    return 0;
}
