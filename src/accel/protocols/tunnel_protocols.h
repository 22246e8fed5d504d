// The tunnel of every acceleration mode, as the client runs them: IKEv2 and
// PPTP through the remote-access dialer, the never selectable L2TP entry,
// OpenVPN on a tun device, and the driver program.
#pragma once

#include <string>

namespace orvane {

class AccelController;
class NodeStore;

// Builds the five protocol objects and hands them to the controller; the
// OpenVPN one becomes the current mode. Start-up, user-interface thread.
void InstallTunnelProtocols(AccelController& accel, NodeStore& nodes,
                            const std::string& program_folder);

}  // namespace orvane
