// The monitor's core: the link to the client on 127.0.0.1:10067, the link
// thread and its state machine, the router search and the measurements.
//
// Two threads: the window thread, which only reads the samples (under their
// lock) and asks why probing is impossible, and the link thread, which does
// everything else and calls the view.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "accel/monitor_link.h"
#include "monitor/measurement.h"
#include "platform/net_adapters.h"
#include "platform/udp_socket.h"

namespace orvane {
class EchoEngine;
class LatencyProbe;
}

namespace orvane::monitor {

class MonitorContext;
class ViewInterface;

class StateBase {
  public:
    explicit StateBase(MonitorContext* context) : context_(context) {}
    virtual ~StateBase() = default;
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;

    // One received record, or the time-out marker (type -1).
    virtual void OnMessage(const MonitorLinkRecord& record) = 0;
    // Once each time the state becomes current.
    virtual void OnEnter() = 0;
    // How many one-second waits for a datagram may pass in a row before a
    // time-out means anything to the state; the link thread waits them out
    // as one.
    virtual int QuietSeconds() const { return 1; }

  protected:
    MonitorContext* context_;
};

class StateUnlinked : public StateBase {
  public:
    using StateBase::StateBase;
    void OnMessage(const MonitorLinkRecord& record) override;
    void OnEnter() override;
};

class StateLinked : public StateBase {
  public:
    using StateBase::StateBase;
    void OnMessage(const MonitorLinkRecord& record) override;
    void OnEnter() override;
};

class StateProxying : public StateBase {
  public:
    using StateBase::StateBase;
    void OnMessage(const MonitorLinkRecord& record) override;
    void OnEnter() override;
};

class StateProxyStoped : public StateBase {
  public:
    using StateBase::StateBase;
    void OnMessage(const MonitorLinkRecord& record) override;
    void OnEnter() override;
    // Up to the next self-measurement: a time-out before it does nothing.
    int QuietSeconds() const override;

    // Calendar seconds of the last self-measurement, 0 before the first.
    int64_t last_measure_time = 0;
};

// The record type that stands for a wait without a datagram: one second,
// or in the stopped state up to 3 s (QuietSeconds), as one.
inline constexpr int32_t kSilenceType = -1;

class MonitorContext {
  public:
    struct Options {
        // Where the client answers (tests use a port of their own).
        uint16_t client_port = kMonitorLinkPort;
        // The echo engine of the probes; null: a private one read by the
        // probing thread itself (EchoReading::kWaiters).
        std::shared_ptr<EchoEngine> engine;
        // Calendar seconds; null: the system clock.
        std::function<int64_t()> clock;
        // The system's network devices; null: read over netlink.
        std::function<bool(std::vector<platform::NetAdapter>&, int*)> list_adapters;
        // Who is shown what; null: the program's window (GetMonitorView).
        ViewInterface* view = nullptr;
    };

    // The program's one context, made on first use.
    static MonitorContext& Instance();

    MonitorContext();
    explicit MonitorContext(Options options);
    // Stops the link thread first.
    ~MonitorContext();
    MonitorContext(const MonitorContext&) = delete;
    MonitorContext& operator=(const MonitorContext&) = delete;

    // 1 linked, 2 proxying, 3 stopped, anything else unlinked; the state's
    // OnEnter runs at once on the caller's thread.
    void SetState(int n);
    // The 416 bytes to the client.
    bool SendToClient(const MonitorLinkRecord& record);
    // A record of that type, every other byte zero.
    bool SendType(LinkMessageType type);
    // Binds 127.0.0.1, port 0, with a one-second receive time-out, and
    // starts the link thread. False when the socket could not be bound (the
    // thread runs all the same, and the state machine with it).
    bool StartLink();
    // Ends the link thread and waits for it (program end, tests).
    void StopLink();

    // The router search for the record's tunnel; sets router_address when a
    // device was taken. False when none was (or the list failed).
    bool FindRouter(int32_t tunnel_if_index);
    // The measurement on a PingValue record while an acceleration runs.
    void MeasureProxying(const MonitorLinkRecord& record);
    // The measurement while none runs: the router and the last node.
    void MeasureStopped();

    // One received datagram. Only a whole record (416 bytes) from the
    // client's address and port, whose texts end inside their fields and
    // are GBK, goes to the current state; anything else is ignored (false).
    bool OnDatagram(std::span<const uint8_t> datagram, const std::string& from_address,
                    uint16_t from_port);
    // One second passed without a datagram.
    void OnSilence();

    // Copies the received record into proxy_record.
    void StoreRecord(const MonitorLinkRecord& record) { proxy_record = record; }
    // The view the states talk to (may be null: nothing is shown).
    ViewInterface* view() const;
    int64_t Now() const;

    // Samples, oldest first (any thread).
    void AppendSample(const LatencySample& sample);
    std::vector<LatencySample> NewestSamples(std::size_t count) const;
    std::size_t SampleCount() const;

    // Why no probe can be sent: "" when one can. Any thread.
    std::string ProbeUnavailableReason() const;
    bool CanProbe() const;

    // Any thread (tests look at it while the link runs).
    StateBase* current_state() const { return current_state_.load(); }
    uint16_t link_port() const { return socket_.local_port(); }
    uint16_t client_port() const { return options_.client_port; }
    // Datagrams handed to a state / ignored, since the start.
    uint64_t handled_count() const { return handled_.load(); }
    uint64_t ignored_count() const { return ignored_.load(); }

    // The data the states work on (link thread only).
    std::u16string local_net_text;
    MonitorLinkRecord proxy_record{};
    std::string router_address;
    std::array<std::string, 9> virtual_mac_prefixes;

    StateUnlinked state_unlinked{this};
    StateLinked state_linked{this};
    StateProxying state_proxying{this};
    StateProxyStoped state_proxy_stoped{this};

  private:
    void LinkLoop();
    void WakeLinkThread();
    int32_t ProbeOnce(LatencyProbe& probe, const char* address);
    int32_t ProbeOnce(LatencyProbe& probe, uint32_t address_be);

    Options options_;
    std::shared_ptr<EchoEngine> engine_;
    platform::UdpSocket socket_;
    std::array<uint8_t, kMonitorLinkReceiveSize> receive_buffer_{};
    std::atomic<StateBase*> current_state_{&state_unlinked};

    mutable std::mutex samples_mutex_;
    std::vector<LatencySample> samples_;

    std::thread link_thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> handled_{0};
    std::atomic<uint64_t> ignored_{0};
};

}  // namespace orvane::monitor
