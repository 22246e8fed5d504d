// The product's small key/value store standing in for its machine-wide
// registry values (installation folder "DisplayCata", ...). One JSON file;
// every write replaces it atomically.
#pragma once

#include <optional>
#include <string>

namespace orvane::platform {

class RegistryStore {
public:
    // path: the store file. Default(): /var/lib/orvane/registry.json when
    // root, else $XDG_CONFIG_HOME/orvane/registry.json; ORVANE_REGISTRY_FILE
    // overrides it.
    explicit RegistryStore(std::string path);
    static RegistryStore& Default();

    std::optional<std::string> Read(const std::string& key, const std::string& name) const;
    bool Write(const std::string& key, const std::string& name, const std::string& value);
    // Removing a missing value is success.
    bool Remove(const std::string& key, const std::string& name);

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orvane::platform
