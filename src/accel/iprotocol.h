// What every acceleration mode's tunnel offers the controller. A protocol
// brings its tunnel up on threads of its own and reports each outcome
// through the notifier it was given.
#pragma once

#include <functional>
#include <string>

namespace orvane {

// Outcomes a protocol reports (the notifier's first argument).
enum NotifyResult : int {
    kNotifyConnecting = 0,
    kNotifyFailedSilent = 1,
    kNotifyFailed = 2,
    kNotifyNodeFailed = 3,
    kNotifyConnected = 4,
    kNotifyNodeRefused = 5,
    kNotifyEnded = 6,
    kNotifyHangUpFailed = 7,
};

// result, message (null when there is none).
using Notifier = std::function<void(int result, const char* message)>;

class IProtocol {
public:
    explicit IProtocol(int type) : type_(type) {}
    virtual ~IProtocol() = default;
    IProtocol(const IProtocol&) = delete;
    IProtocol& operator=(const IProtocol&) = delete;

    virtual void SetNotifier(Notifier notifier) = 0;
    // Starts bringing the tunnel up and returns at once.
    virtual void Connect(const std::u16string& ip, int port, const std::u16string& user,
                         const std::u16string& password) = 0;
    // Asks the tunnel to go down; true when the request was accepted.
    virtual bool Disconnect() = 0;
    virtual int GetLastResult() { return 0; }
    virtual int GetAuxValue() { return 0; }
    virtual bool IsConnected() = 0;
    // The acceleration mode this protocol carries out.
    int GetType() const { return type_; }
    // Cancels whatever runs and tears the tunnel down.
    virtual void Abort() = 0;
    // Interface index of the tunnel adapter, -1 when there is none.
    virtual int GetTunnelIfIndex() = 0;
    // Every 3 s while connected: the echo time to the node, then the traffic.
    virtual void TickLatency() = 0;
    virtual void TickTraffic() = 0;
    // Driver mode: the game's server addresses it met, as a JSON text
    // (empty when there are none or the mode collects none).
    virtual std::string CollectedGameAddresses() { return {}; }

protected:
    int last_echo_ms_ = 15;

private:
    int type_;
};

}  // namespace orvane
