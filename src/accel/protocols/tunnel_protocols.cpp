#include "accel/protocols/tunnel_protocols.h"

#include <memory>

#include "accel/accel_controller.h"
#include "accel/protocols/protocol_open.h"
#include "accel/protocols/protocol_ras.h"
#include "accel/protocols/proxy_driver.h"

namespace orvane {

void InstallTunnelProtocols(AccelController& accel, NodeStore& nodes,
                            const std::string& program_folder) {
    accel.SetProtocol(std::make_unique<ProxyIKE>(program_folder, nodes));
    accel.SetProtocol(std::make_unique<ProxyPPTP>(program_folder, nodes));
    accel.SetProtocol(
        std::make_unique<ProtocolRas>(static_cast<int>(AccelMode::kL2tp), program_folder, nodes));
    ProtocolOpen::Options open;
    open.program_folder = program_folder;
    accel.SetProtocol(std::make_unique<ProtocolOpen>(nodes, std::move(open)));
    accel.SetProtocol(std::make_unique<ProxyDriver>(nodes, program_folder));
}

}  // namespace orvane
