// Embedded web views (Qt WebEngine). Library orvane_xcgui_web; declared
// beside the toolkit because a web view lives in a toolkit window.
// User-interface thread only.
//
// Only http and https addresses load (others are refused, the view keeps
// what it shows). A script function bound with XWeb_JsBindFunction exists
// in every page of the window's views from the page's first script on;
// calls made before the bridge to the program is up are queued in the page
// and delivered once it is, in order.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/xcgui/xcgui.h"

// Starts the web engine: call before the toolkit's first window. When the
// program runs as root the engine's sandbox is switched off (Chromium
// cannot sandbox root) and the log callback is told so; otherwise the
// sandbox stays on. Later calls do nothing.
bool XWeb_Init(const std::function<void(const std::string&)>& log = nullptr);
void XWeb_UnInit();
bool XWeb_IsInit();

// A web view over the window's body rectangle x, y, width, height (window
// body coordinates). Null without XWeb_Init or for a dead window. The view
// dies with its window.
HXCGUI XWeb_Create(HWINDOW window, int x, int y, int width, int height);
// False (and nothing loads) for an address that is not http(s).
bool XWeb_LoadUrl(HXCGUI web, std::string_view url);
// The address the view was last told to load ("" before any).
std::string XWeb_GetUrl(HXCGUI web);
void XWeb_SetRect(HXCGUI web, const RECT* rect);
void XWeb_Show(HXCGUI web, bool show);
bool XWeb_IsShow(HXCGUI web);
void XWeb_Reload(HXCGUI web);
// Runs script in the page (tests); result as text to the callback.
void XWeb_RunJs(HXCGUI web, std::string_view script,
                std::function<void(const std::string&)> result = nullptr);
// Finished loads of the view so far (tests wait on it).
int XWeb_GetLoadCount(HXCGUI web);

// Every page of the window's views (made before or after) gets the script
// function name(key, value); a call sends window message msg with wParam =
// const std::string* key and lParam = const std::string* value, valid while
// the handlers run.
bool XWeb_JsBindFunction(HWINDOW window, std::string_view name, int msg);

// A link or script asks for a new view (target "_blank", window.open):
// handler gets the address; the page is not opened in the view. Links with
// target "_self" stay in the view and never reach the handler.
void XWeb_OnCreateView(HXCGUI web, std::function<void(const std::string& url)> handler);
