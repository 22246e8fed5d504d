// What the monitor's link thread asks of its window. It shares only its
// name with the client's view interface.
#pragma once

#include <cstdint>

#include "accel/monitor_link.h"

namespace orvane::monitor {

class ViewInterface {
  public:
    virtual ~ViewInterface() = default;
    // The game, area and mode of a ProxyBegin record, and a redraw of the
    // graph (only the redraw for other records).
    virtual void ShowProxyInfo(const MonitorLinkRecord& record) = 0;
    // Adds one sample and shows it.
    virtual void ShowLatency(int32_t local_ms, int32_t remote_ms) = 0;
    // Relabels the graph's vertical axis.
    virtual void ShowScale(int half_ms, int full_ms) = 0;
};

// The program's window, set once it has built its user interface (null
// before). Any thread.
ViewInterface* GetMonitorView();
void SetMonitorView(ViewInterface* view);

}  // namespace orvane::monitor
