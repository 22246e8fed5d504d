// What the acceleration panel asks of the acceleration engine: the
// controller's mode, start and stop, the node store's lists and chosen node,
// and starting the game. The client's own engine forwards to ClientCore.
#pragma once

#include <cstdint>
#include <string>

#include "ui/cui_main.h"

namespace orvane {

class CUi_Main::AccelerationEngine {
  public:
    virtual ~AccelerationEngine() = default;

    // The controller: 0 switched, 1 none, 2 already, 3 running, -1 no such
    // mode.
    virtual int SetMode(int mode) = 0;
    // 0 started, 1 not signed in, 3 already starting or running.
    virtual int Start() = 0;
    // 0 under way or done, 1 already idle or stopping, 2 not connected.
    virtual int Stop(bool force) = 0;

    // The node store.
    virtual bool HasNodeList(int32_t game_id, int32_t area_id) = 0;
    virtual void RequestNodeList() = 0;
    virtual void ProbeNodeList() = 0;
    virtual void SetSelectedIp(const std::string& ip) = 0;
    virtual std::string GetSelectedIp() = 0;

    // Whether driver mode can run here (the driver program beside the
    // client, its tools, a cgroup2 hierarchy); the panel offers it only then.
    virtual bool DriverModeUsable(const std::string& program_folder) {
        (void)program_folder;
        return true;
    }

    // The game's launch command, or the program picker when it has none.
    virtual void LaunchGame(int32_t game_id, int32_t area_id, void* owner_window) = 0;
    // The program picker; the pick becomes the launch command and starts.
    virtual void ChooseGameProgram(int32_t game_id, int32_t area_id, void* owner_window) = 0;
};

}  // namespace orvane
