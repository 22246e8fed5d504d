/*
 * Makes, removes and labels persistent tun devices. Each public call first asks ThroughHelper
 * whether the helper handles the step. Only when it declines does the call work in process,
 * through the tun control device (AttachTun, then TUNSETPERSIST) or over a route netlink socket
 * (SetAlias). Failures come back as false with an errno in the optional error pointer, with libnl
 * codes mapped by ErrnoOfNl.
 */
#include "platform/tun_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "platform/netd_client.h"

namespace orvane::platform {

namespace {

constexpr const char* kTunControl = "/dev/net/tun";

void SetError(int* error, int value) {
    if (error) *error = value;
}

// Attaches a descriptor of the tun control device to the named device
// (making it when it is missing). -1 with errno on failure.
int AttachTun(const std::string& name) {
    // The name is copied without its terminator into the zeroed request, so it must be shorter
    // than IFNAMSIZ to stay NUL-terminated; on Linux that allows at most 15 characters.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(kTunControl, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    // TUNSETIFF attaches fd to the device and creates it when no interface of that name exists;
    // errno is saved around close so the caller sees the ioctl's error.
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

struct SocketFree {
    void operator()(nl_sock* sock) const { nl_socket_free(sock); }
};
struct LinkFree {
    void operator()(rtnl_link* link) const { rtnl_link_put(link); }
};

// libnl answers with its own error numbers; the few that matter here map
// back to an errno.
int ErrnoOfNl(int nl_error) {
    // libnl returns negated codes, so -NLE_PERM maps to EPERM; any code not listed becomes EIO.
    switch (-nl_error) {
        case NLE_NOMEM:
            return ENOMEM;
        case NLE_PERM:
            return EPERM;
        case NLE_OBJ_NOTFOUND:
        case NLE_NODEV:
            return ENODEV;
        case NLE_BUSY:
            return EBUSY;
        case NLE_INVAL:
            return EINVAL;
        default:
            return EIO;
    }
}

bool SetAlias(const std::string& name, const std::string& alias, int* error) {
    std::unique_ptr<nl_sock, SocketFree> sock(nl_socket_alloc());
    if (!sock) {
        SetError(error, ENOMEM);
        return false;
    }
    // Each step runs only while result is non-negative, so the first failure skips the rest and
    // its code is the one reported.
    int result = nl_connect(sock.get(), NETLINK_ROUTE);
    rtnl_link* found = nullptr;
    // Interface index 0 makes the lookup go by name; current holds the kernel's link, the base the
    // change is made against.
    if (result >= 0) result = rtnl_link_get_kernel(sock.get(), 0, name.c_str(), &found);
    std::unique_ptr<rtnl_link, LinkFree> current(found);
    std::unique_ptr<rtnl_link, LinkFree> change(result >= 0 ? rtnl_link_alloc() : nullptr);
    if (result >= 0 && !change) result = -NLE_NOMEM;
    if (result >= 0) {
        rtnl_link_set_ifalias(change.get(), alias.c_str());
        result = rtnl_link_change(sock.get(), current.get(), change.get(), 0);
    }
    if (result < 0) {
        SetError(error, ErrnoOfNl(result));
        return false;
    }
    return true;
}

// Without root the privileged helper does the step; as root, or with no
// helper installed, it is done here. nullopt: do it here.
template <typename Step>
std::optional<bool> ThroughHelper(int* error, Step step) {
    // With no helper and no code this returns nullopt, so the caller works in process. With no
    // helper but a code such as EACCES, that code is reported as the failure. With a helper, the
    // step's code decides, 0 meaning success. In every case except the first, *error gets the
    // code.
    int unavailable = 0;
    NetdClient* helper = ProcessNetdClient(&unavailable);
    if (!helper && unavailable == 0) return std::nullopt;
    const int code = helper ? step(*helper) : unavailable;
    SetError(error, code);
    return code == 0;
}

}  // namespace

bool SetInterfaceAlias(const std::string& name, const std::string& alias, int* error) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        SetError(error, EINVAL);
        return false;
    }
    // The name is checked before the helper is asked, so an empty or too long name fails with
    // EINVAL on either path.
    if (const auto done = ThroughHelper(
            error, [&](NetdClient& helper) { return helper.SetAlias(name, alias); })) {
        return *done;
    }
    if (!SetAlias(name, alias, error)) return false;
    // SetAlias leaves *error untouched on success, so it is cleared here.
    SetError(error, 0);
    return true;
}

bool InterfaceExists(const std::string& name) {
    return !name.empty() && if_nametoindex(name.c_str()) != 0;
}

bool CreatePersistentTun(const std::string& name, const std::string& alias, int* error) {
    if (const auto done = ThroughHelper(
            error, [&](NetdClient& helper) { return helper.CreateTun(name, alias); })) {
        return *done;
    }
    const int fd = AttachTun(name);
    if (fd < 0) {
        SetError(error, errno);
        return false;
    }
    // Persistence keeps the device after the last descriptor closes; errno is captured before
    // close can change it.
    const bool persistent = ioctl(fd, TUNSETPERSIST, 1) == 0;
    const int saved = errno;
    close(fd);
    if (!persistent) {
        SetError(error, saved);
        return false;
    }
    if (!SetAlias(name, alias, error)) {
        // No error pointer is passed, so *error keeps the alias failure rather than the removal
        // result.
        RemovePersistentTun(name);
        return false;
    }
    SetError(error, 0);
    return true;
}

bool RemovePersistentTun(const std::string& name, int* error) {
    // Cleared first so that the early return for a missing device reports success with 0.
    SetError(error, 0);
    if (!InterfaceExists(name)) return true;
    if (const auto done =
            ThroughHelper(error, [&](NetdClient& helper) { return helper.RemoveTun(name); })) {
        return *done;
    }
    const int fd = AttachTun(name);
    if (fd < 0) {
        SetError(error, errno);
        return false;
    }
    // Dropping persistence and then the last descriptor removes the device.
    const bool ok = ioctl(fd, TUNSETPERSIST, 0) == 0;
    const int saved = errno;
    close(fd);
    if (!ok) {
        SetError(error, saved);
        return false;
    }
    return true;
}

}  // namespace orvane::platform
