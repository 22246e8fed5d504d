/*
 * Shows a message box when a handler's parameter count does not fit its mode, and hands built
 * event records to the toolkit, freeing any record it declines.
 */
#include "framework/bind_event.h"

#include <memory>
#include <string>

namespace orvane {

namespace bind_detail {

void ReportDispatchError(std::size_t parameter_count) {
    const std::string text = "HandleEvent_cpp_Call a" + std::to_string(parameter_count);
    XC_MessageBox(text, "error");
}

}  // namespace bind_detail

int RegisterRecord(HXCGUI handle, int event, int mode, xc_event* record) {
    // The unique_ptr frees the record on every path where the toolkit does not keep it, including
    // removal with mode -1.
    std::unique_ptr<xc_event> owned(record);
    if (mode == -1) return _XEle_RemoveEvent(handle, event, owned.get()) ? 1 : 0;
    const bool kept = XC_IsHELE(handle)
                          ? _XEle_RegEvent(static_cast<HELE>(handle), event, owned.get())
                          : _XWnd_RegEvent(static_cast<HWINDOW>(handle), event, owned.get());
    if (!kept) return 0;
    owned.release();  // the toolkit's now
    return 1;
}

}  // namespace orvane
