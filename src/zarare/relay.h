// The relay: Debian's ss-redir carries the redirected TCP and UDP traffic
// to the node (TPROXY on loopback for both). Its password goes in a 0600
// configuration file in the run's private folder, never on its command
// line, and the file goes as soon as the relay has read it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/program_output.h"
#include "zarare/inputs.h"

namespace orvane::zarare {

inline constexpr const char* kRelayCipher = "chacha20-ietf-poly1305";

// The relay's configuration file text.
std::string RelayConfiguration(const Candidate& node, const std::string& password,
                               uint16_t local_port);

// What a relay's output line says of the node.
enum class RelayLine {
    kOther,
    // The node answered with something that is not our Shadowsocks.
    kNodeFault,
    // Any other error (the node may be unreachable).
    kError,
};
RelayLine ClassifyRelayLine(std::string_view line);

class Relay {
  public:
    Relay() = default;
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Starts the relay for the node, listening on 127.0.0.1:local_port, and
    // waits until it listens. It begins life in the group of group_folder
    // (its sockets keep the group they were made in), for which this
    // process joins that group for the moment of the start and then goes
    // back to home_folder. False with the reason.
    bool Start(const Candidate& node, const std::string& password, uint16_t local_port,
               const std::string& private_folder, const std::string& group_folder,
               const std::string& home_folder, std::string& why);
    // Ends it and waits for it.
    void Stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Its output, to wait on; -1 when it is not running.
    int output_fd() const { return output_ ? output_->read_fd() : -1; }
    // Reads what it printed: each whole line goes to on_line. False once its
    // output ended (the relay is gone).
    template <typename OnLine>
    bool Read(OnLine on_line) {
        std::string line;
        bool open = true;
        while (ReadLine(line, open)) on_line(line);
        return open;
    }

  private:
    bool ReadLine(std::string& line, bool& open);

    pid_t pid_ = 0;
    uint64_t start_time_ = 0;
    std::unique_ptr<platform::ProgramOutput> output_;
    std::string pending_;
};

// A loopback port free for TCP and UDP now.
uint16_t FreeLoopbackPort();

}  // namespace orvane::zarare
