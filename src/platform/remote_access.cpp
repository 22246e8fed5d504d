#include "platform/remote_access.h"

#include <atomic>

namespace orvane::platform {

namespace {
std::atomic<RemoteAccessDialer*> g_dialer{nullptr};
}  // namespace

void SetRemoteAccessDialer(RemoteAccessDialer* dialer) { g_dialer = dialer; }
RemoteAccessDialer* GetRemoteAccessDialer() { return g_dialer.load(); }

}  // namespace orvane::platform
