#include "ui/app_state.h"

namespace orvane {

AppState& GetAppState() {
    // Never freed: windows may still read it while the process unwinds.
    static AppState* state = new AppState();
    return *state;
}

}  // namespace orvane
