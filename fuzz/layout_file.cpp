// Layout and resource files lie beside the programs, where anyone who can
// write the folder can change them: any bytes load as a window or are
// refused with a reason, never crash the toolkit. Runs the real loader on an
// offscreen Qt application, and closes what it made. The input is also read
// as the item template of a fixed window's lists.
#include <stdlib.h>

#include <QCoreApplication>
#include <QEvent>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/xcgui/xcgui.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

constexpr const char* kHost = R"(<?xml version="1.0" encoding="UTF-8"?>
<window id="@ID_Wnd_Host" width="400" height="300">
  <listview id="@ID_LV_Items" x="0" y="0" width="200" height="200" template="item.xml"
            item-width="100" item-height="80"/>
  <list id="@ID_List_Rows" x="200" y="0" width="200" height="200" template="item.xml"
        header-height="30" row-height="20"/>
</window>
)";

void LoadAndClose(const std::string& path) {
    using orvane::fuzz::Check;
    if (HWINDOW window = XC_LoadLayout(path)) {
        Check(XC_IsHWINDOW(window));
        XWnd_AdjustLayout(window);
        XWnd_CloseWindow(window);
        Check(!XC_IsHWINDOW(window));
    } else {
        Check(!XC_GetLastError().empty());
    }
}

bool StartToolkit() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Refused layouts are the common case here; their warnings are noise.
    setenv("QT_LOGGING_RULES", "*.debug=false;qt.*=false", 0);
    return XInitXCGUI(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvane::fuzz::Check;
    static const bool started = StartToolkit();
    Check(started);
    static const std::string folder = orvane::fuzz::Scratch().path();
    static const std::string path = orvane::fuzz::Scratch().File("layout.xml");
    static const std::string host = [] {
        const std::string file = orvane::fuzz::Scratch().File("host.xml");
        Check(orvane::platform::WriteFileAtomic(file, kHost));
        return file;
    }();
    Check(orvane::platform::WriteFileAtomic(path, orvane::fuzz::Text(data, size)));
    Check(orvane::platform::WriteFileAtomic(orvane::fuzz::Scratch().File("item.xml"),
                                            orvane::fuzz::Text(data, size)));

    const XcLayoutReferences references = XC_ListLayoutReferences(path);
    Check(references.ok || !references.error.empty());

    LoadAndClose(path);
    LoadAndClose(host);
    (void)XC_LoadResource(path, folder);
    // Closed windows are deleted from the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
