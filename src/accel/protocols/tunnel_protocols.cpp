/*
 * Wires up the tunnel layer at start-up. The dialer first gets its settings, which carry the IKE
 * configuration folder, and then its IKEv2 and PPTP dial backends. After that each acceleration
 * protocol object is built and handed to the AccelController. Every protocol object shares the one
 * NodeStore and the one program folder.
 */
#include "accel/protocols/tunnel_protocols.h"

#include <memory>

#include "accel/accel_controller.h"
#include "accel/protocols/protocol_open.h"
#include "accel/protocols/protocol_ras.h"
#include "accel/protocols/ike_certificate.h"
#include "accel/protocols/proxy_driver.h"
#include "platform/dial_backend.h"
#include "platform/dialer_pptp.h"
#include "platform/dialer_strongswan.h"

namespace orvane {

void InstallDialerBackends(const std::string& program_folder) {
    platform::DialerSettings settings;
    settings.ike_config_folder = IkeConfigFolder(program_folder);
    platform::SetDialerSettings(settings);
    platform::SystemDialer& dialer = platform::SystemDialerInstance();
    dialer.SetBackend(platform::kVpnStrategyIkev2,
                      std::make_unique<platform::StrongSwanDialBackend>());
    dialer.SetBackend(platform::kVpnStrategyPptp, std::make_unique<platform::PptpDialBackend>());
}

void InstallTunnelProtocols(AccelController& accel, NodeStore& nodes,
                            const std::string& program_folder) {
    InstallDialerBackends(program_folder);
    accel.SetProtocol(std::make_unique<ProxyIKE>(program_folder, nodes));
    accel.SetProtocol(std::make_unique<ProxyPPTP>(program_folder, nodes));
    // The L2TP entry is a ProtocolRas that takes the integer value of AccelMode::kL2tp as its
    // mode.
    accel.SetProtocol(
        std::make_unique<ProtocolRas>(static_cast<int>(AccelMode::kL2tp), program_folder, nodes));
    ProtocolOpen::Options open;
    open.program_folder = program_folder;
    accel.SetProtocol(std::make_unique<ProtocolOpen>(nodes, std::move(open)));
    // No echo meter factory is passed, so the driver protocol measures with the header's default,
    // which is ICMP.
    accel.SetProtocol(std::make_unique<ProxyDriver>(nodes, program_folder));
}

}  // namespace orvane
