// The monitor's only window "网络监控": the accelerated game, the current
// latency and loss, the three hops of the path and the bar graph of the
// newest samples over 1, 5 or 10 minutes. The link thread feeds it through
// the monitor's view interface; every change to the window is carried out
// on the window thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/cui_tooltip.h"
#include "framework/modeless_dialog.h"
#include "monitor/measurement.h"
#include "monitor/monitor_view.h"

namespace orvane::monitor {
class MonitorContext;
}

namespace orvane {

inline constexpr const char* kNetMonitorLayout = "orvane\\ui_netmonitor.xml";
inline constexpr const char* kNetMonitorTitle = "网络监控";
inline constexpr const char* kNetMonitorInstanceName = "ui_orvane_monitor_abcxyz";
// Carries the link thread's requests to the window thread.
inline constexpr int kMsgNetMonitorView = 6028;

class CUi_NetMonitor : public CModeless_Dialog, public monitor::ViewInterface {
  public:
    // The window of that context (null: the program's own, made when the
    // window is built).
    explicit CUi_NetMonitor(monitor::MonitorContext* context = nullptr);
    ~CUi_NetMonitor() override;

    void InitWindow() override;
    int Ziruzod_OnEleMouseStay(HELE element, unsigned flags, POINT* point, bool* handled) override;
    int Ziruzod_OnEleMouseLeave(HELE element, unsigned flags, POINT* point, bool* handled) override;
    int Ziruzod_OnBtnClick(HELE element, WPARAM wparam, LPARAM lparam, bool* handled) override;
    int Ziruzod_OnLVTempCreateEnd(HELE element, listView_item_i* item, int flag,
                                  bool* handled) override;
    // The graph's paint event.
    int OnDraw(HELE element, HDRAW draw, bool* handled);

    // The view interface; any thread.
    void ShowProxyInfo(const MonitorLinkRecord& record) override;
    void ShowLatency(int32_t local_ms, int32_t remote_ms) override;
    void ShowScale(int half_ms, int full_ms) override;

    // Hop row update: "延时：%dms" and "丢包：%d%%" in item `row`.
    void SetHop(int row, int64_t latency_ms, int loss);

    // What tests look at.
    int bar_count() const { return bars_; }
    int scale() const { return scale_; }
    const monitor::BarGeometry& geometry() const { return geometry_; }
    RECT graph_rect() const { return graph_rect_; }
    HELE list_view() const { return list_view_; }
    HXCGUI list_adapter() const { return list_adapter_; }
    const CUi_ToolTip& tooltip() const { return tooltip_; }
    monitor::MonitorContext& context();
    // A picture loaded when the window was built (null for none).
    HIMAGE Picture(const std::string& name) const;

  private:
    // Window thread: the request's effect.
    void ApplyProxyInfo(const MonitorLinkRecord& record, const std::u16string& local_net_text);
    void ApplyLatency(const monitor::LatencySample& sample);
    void ApplyScale(int half_ms, int full_ms);
    // Runs fn on the window thread (at once when already there); dropped
    // when the window is gone.
    void OnWindowThread(std::function<void()> fn);
    int OnViewRequest(WPARAM wparam, LPARAM lparam, bool* handled);
    int OnWindowDestroy(bool* handled);

    HXCGUI Find(const char* id) const;
    void ComputeGeometry();
    void ShowProbeState();
    // The bars of the samples taken in, in the current view, and the scale
    // they need.
    std::vector<monitor::BarRects> LayOut(int* scale) const;
    // Draws again only the bars that a new sample changed.
    void RedrawChangedBars();

    monitor::MonitorContext* context_;
    std::atomic<HWINDOW> posting_window_{nullptr};

    CUi_ToolTip tooltip_;
    std::map<std::string, HIMAGE> pictures_;

    HXCGUI layout_server_ = nullptr;
    HELE bar_graph_ = nullptr;
    HELE rad_content_ = nullptr;
    HELE close_ = nullptr;
    HELE one_minute_ = nullptr;
    HELE five_minutes_ = nullptr;
    HELE ten_minutes_ = nullptr;
    HXCGUI game_name_ = nullptr;
    HXCGUI game_area_ = nullptr;
    HXCGUI speed_mode_ = nullptr;
    HXCGUI local_net_ = nullptr;
    HXCGUI now_delay_ = nullptr;
    HXCGUI loss_ = nullptr;
    HXCGUI axis_first_ = nullptr;
    HXCGUI axis_second_ = nullptr;
    HXCGUI axis_third_ = nullptr;
    HXCGUI server_text_ = nullptr;
    HXCGUI game_logo_ = nullptr;
    HXCGUI ping_logo_ = nullptr;
    HXCGUI loss_logo_ = nullptr;
    HXCGUI server_picture_ = nullptr;
    HXCGUI probe_state_ = nullptr;
    HIMAGE game_logo_picture_ = nullptr;

    HELE list_view_ = nullptr;
    HXCGUI list_adapter_ = nullptr;

    // The graph: bars in view, their geometry, the area, the scale in use.
    int bars_ = monitor::kOneMinuteBars;
    monitor::BarGeometry geometry_;
    RECT graph_rect_{0, 0, 0, 0};
    int scale_ = monitor::kScaleStep;
    // The newest samples as the window took them in (a sample's request
    // comes after it joined the list), and the bars the graph shows of them:
    // drawing and redrawing follow these, never a list that moved on.
    std::vector<monitor::LatencySample> taken_;
    std::vector<monitor::BarRects> laid_out_;
    // What the hop rows show now.
    bool shown_any_ = false;
    monitor::ShownValues shown_;
};

}  // namespace orvane
