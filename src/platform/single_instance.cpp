/*
 * Lets only one process at a time hold an instance name inside a per-user folder, and lets a later
 * start ask that holder to bring its window forward. Acquire creates a lock file with mode 0600
 * and takes a non-blocking exclusive flock on it; the kernel drops that lock when the descriptor
 * closes. Listen, which needs a successful Acquire first, binds a Unix socket beside the lock and
 * starts a thread running Serve. Serve answers each connection with one byte and stops when the
 * destructor writes to a wake pipe. AskRunningInstanceToRaise is the asking side of that one-byte
 * exchange.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace orvane::platform {

namespace {

// The whole exchange is one byte each way: the asker sends kRaiseRequest, and the instance answers
// kRaised or kNoWindow.
constexpr char kRaiseRequest = 'R';
constexpr char kRaised = 'Y';
constexpr char kNoWindow = 'N';

// The name becomes a file name inside the folder. With no "/" allowed and "." and ".." refused, it
// can never leave the folder or name the folder itself. For example, "my-app.1" passes and "a/b"
// fails.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The copy includes the terminating NUL, so a path as long as sun_path or longer is refused rather
// than cut short.
bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string FolderOr(const std::string& folder) {
    return folder.empty() ? RuntimeFolder() : folder;
}

}  // namespace

// out is emptied first, so on kAlreadyRunning or kError the caller never keeps an older instance.
SingleInstance::Result SingleInstance::Acquire(const std::string& name,
                                               std::unique_ptr<SingleInstance>& out,
                                               std::string& error, const std::string& folder) {
    out.reset();
    if (!ValidName(name)) {
        error = "instance name is not a plain name";
        return Result::kError;
    }
    const std::string base = FolderOr(folder);
    if (base.empty()) {
        error = "no private runtime folder";
        return Result::kError;
    }
    const std::string lock_path = JoinPath(base, name + ".lock");
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return Result::kError;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close(), which may change it. EWOULDBLOCK is the only error that
        // means another process holds the lock.
        int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return Result::kAlreadyRunning;
        error = "cannot lock " + lock_path + ": " + std::strerror(saved);
        return Result::kError;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->lock_fd_ = fd;
    instance->socket_path_ = JoinPath(base, name + ".sock");
    out = std::move(instance);
    return Result::kFirst;
}

bool SingleInstance::Listen(std::function<bool()> on_raise) {
    if (listen_fd_ >= 0) return false;
    sockaddr_un address;
    if (!MakeAddress(socket_path_, address)) return false;
    // We hold the lock, so a socket file left here belongs to a dead
    // instance.
    ::unlink(socket_path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // chmod narrows who may connect. The pipe is created last, so on any failure only the socket
    // needs undoing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(fd, 4) != 0 ||
        ::pipe2(wake_fd_, O_CLOEXEC) != 0) {
        ::close(fd);
        ::unlink(socket_path_.c_str());
        return false;
    }
    listen_fd_ = fd;
    on_raise_ = std::move(on_raise);
    // on_raise_ is stored before the thread starts, so Serve always sees it. The thread uses this,
    // and the destructor joins it before the members go away.
    listener_ = std::thread([this] { Serve(); });
    return true;
}

void SingleInstance::Serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake pipe, including its write end closing, ends the loop. That is the
        // destructor's stop signal.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Only a process of our own user may ask (the folder is private,
        // this checks it again).
        ucred peer{};
        socklen_t length = sizeof(peer);
        // A peer passes only when it runs as this process's effective user or as root.
        bool allowed = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                       (peer.uid == ::geteuid() || peer.uid == 0);
        char request = 0;
        pollfd in{client, POLLIN, 0};
        // The client gets at most one second to send its byte, so a silent client cannot hold up
        // the single listener thread for longer. There is one request per connection.
        if (allowed && ::poll(&in, 1, 1000) == 1 && ::read(client, &request, 1) == 1 &&
            request == kRaiseRequest) {
            // With no callback set, the answer is kNoWindow.
            char answer = on_raise_ && on_raise_() ? kRaised : kNoWindow;
            (void)::send(client, &answer, 1, MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

// listener_ is joinable only after a successful Listen, so the wake byte is sent only when a
// thread is there to read it.
SingleInstance::~SingleInstance() {
    if (listener_.joinable()) {
        char wake = 1;
        (void)::write(wake_fd_[1], &wake, 1);
        listener_.join();
    }
    for (int fd : {wake_fd_[0], wake_fd_[1]}) {
        if (fd >= 0) ::close(fd);
    }
    // The socket file is removed before the lock is released. Otherwise a successor could take the
    // lock and bind its own socket, and this unlink would then remove the successor's file.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

bool AskRunningInstanceToRaise(const std::string& name, const std::string& folder,
                               int timeout_ms) {
    if (!ValidName(name)) return false;
    const std::string base = FolderOr(folder);
    if (base.empty()) return false;
    sockaddr_un address;
    if (!MakeAddress(JoinPath(base, name + ".sock"), address)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool raised = false;
    // A missing socket file or nobody listening makes connect fail, which gives false. Only a
    // kRaised answer read within timeout_ms counts as raised. The default of 2000 ms exceeds the
    // listener's one-second wait for the request.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, &kRaiseRequest, 1, MSG_NOSIGNAL) == 1) {
        pollfd in{fd, POLLIN, 0};
        char answer = 0;
        raised = ::poll(&in, 1, timeout_ms) == 1 && ::read(fd, &answer, 1) == 1 &&
                 answer == kRaised;
    }
    ::close(fd);
    return raised;
}

}  // namespace orvane::platform
