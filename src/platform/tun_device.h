// Persistent tun devices: what installing and removing a virtual adapter
// driver amounts to here. The device outlives the descriptor that made it, so
// a tunnel program started later can attach to it by name, and it carries an
// interface alias (the adapter's description) by which the route manager and
// the traffic counters find it.
#pragma once

#include <string>

namespace orvane::platform {

// Makes the tun device (no packet information header) persistent and gives
// it the alias. A device of that name already there is reused when it is a
// tun device. False with the errno in *error (libnl errors as their errno).
bool CreatePersistentTun(const std::string& name, const std::string& alias, int* error = nullptr);

// Removes the persistent tun device. True when it is gone (or was never
// there); false with the errno when it cannot be removed, e.g. EBUSY while a
// program still holds it.
bool RemovePersistentTun(const std::string& name, int* error = nullptr);

// Gives an existing interface (a tun device another program made, say) the
// alias. False with the errno in *error.
bool SetInterfaceAlias(const std::string& name, const std::string& alias, int* error = nullptr);

// True when an interface of that name exists.
bool InterfaceExists(const std::string& name);

}  // namespace orvane::platform
