// The tunnel of every acceleration mode, as the client runs them: IKEv2 and
// PPTP through the remote-access dialer, the never selectable L2TP entry,
// OpenVPN on a tun device, and the driver program.
#pragma once

#include <string>

namespace orvane {

class AccelController;
class NodeStore;

// Gives the system's remote-access dialer its backends: IKEv2 through the
// product's own strongSwan (trusting the authorities of the product's IKEv2
// folder), PPTP through pppd.
void InstallDialerBackends(const std::string& program_folder);

// Installs the dialer backends, builds the five protocol objects and hands
// them to the controller; the OpenVPN one becomes the current mode. Start-up,
// user-interface thread.
void InstallTunnelProtocols(AccelController& accel, NodeStore& nodes,
                            const std::string& program_folder);

}  // namespace orvane
