// The remote-access dialer: dial-up tunnels the system brings up for a
// phonebook entry. The backends (IKEv2, PPTP) plug in here; until one is
// installed the dialer has nothing to hang up.
#pragma once

#include <string>

namespace orvane::platform {

class RemoteAccessDialer {
public:
    virtual ~RemoteAccessDialer() = default;
    // Hangs up every connection of the entry and waits until they are gone.
    // Returns how many were hung up, -1 when the dialer could not be asked.
    virtual int HangUpEntry(const std::string& entry) = 0;
};

// The process-wide dialer; null until a backend is installed.
void SetRemoteAccessDialer(RemoteAccessDialer* dialer);
RemoteAccessDialer* GetRemoteAccessDialer();

// The product's dial entry.
inline constexpr const char* kDialEntryName = "pellix_jsq";

}  // namespace orvane::platform
