// IKEv2 and PPTP connections dialled by the privileged network helper, for a
// process that is not root. The helper runs the same backends the process
// would run itself as root; this backend hands it the entry's few values and
// passes its reports on as the in-process backends would make them.
#pragma once

#include <memory>
#include <string>

#include "platform/dial_backend.h"

namespace orvane::platform {

class NetdClient;

class NetdDialBackend : public DialBackend {
  public:
    // kind: "ikev2" or "pptp". The helper connection outlives the backend.
    NetdDialBackend(NetdClient& helper, std::string kind);
    ~NetdDialBackend() override;
    NetdDialBackend(const NetdDialBackend&) = delete;
    NetdDialBackend& operator=(const NetdDialBackend&) = delete;

    // Errors: the RAS error the helper's backend gave, kRasErrorHelperRefused
    // when the helper will not have this process, kRasErrorPortNotAvailable
    // when it cannot be reached or refuses the values.
    uint32_t Dial(const PhonebookEntry& entry, const RasDialParams& params,
                  RasConnection connection, RasDialCallback callback) override;
    uint32_t HangUp(RasConnection connection) override;
    uint32_t GetConnectStatus(RasConnection connection, uint32_t* state) override;
    uint32_t NotifyOnDisconnect(RasConnection connection, RasDisconnectCallback callback) override;
    RasConnection ActiveConnection() override;

    // The tunnel's device while it is up, as the helper reported it.
    std::string TunnelDevice();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform
