// The main window's side of the settings and coupon windows.
#include "ui/cui_main.h"

namespace orvane {

void CUi_Main::OpenSettings() {}

void CUi_Main::OpenCoupon() {}

void CUi_Main::CloseCouponWindow() {}

}  // namespace orvane
