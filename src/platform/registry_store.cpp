#include "platform/registry_store.h"

#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "platform/files.h"

namespace orvane::platform {

namespace {

// One writer at a time inside the process: a write reads, changes and
// replaces the whole file.
std::mutex& StoreMutex() {
    static std::mutex mutex;
    return mutex;
}

// The stored document, or nullopt when the file is missing or not a JSON
// object of the expected shape.
std::optional<Json::Value> Load(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) return std::nullopt;
    auto root = json::Parse(text);
    if (!root || !root->isObject()) return std::nullopt;
    return root;
}

bool Store(const std::string& path, const Json::Value& root) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolder(path.substr(0, slash))) {
        return false;
    }
    return WriteFileAtomic(path, json::Indented(root), 0600);
}

std::string DefaultPath() {
    const char* override_path = std::getenv("ORVANE_REGISTRY_FILE");
    if (override_path != nullptr && override_path[0] != '\0') return override_path;
    if (geteuid() == 0) return "/var/lib/orvane/registry.json";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return JoinPath(config, "orvane/registry.json");
    const char* home = std::getenv("HOME");
    return JoinPath(home != nullptr ? home : "", ".config/orvane/registry.json");
}

}  // namespace

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

RegistryStore& RegistryStore::Default() {
    static RegistryStore store(DefaultPath());
    return store;
}

std::optional<std::string> RegistryStore::Read(const std::string& key,
                                               const std::string& name) const {
    std::lock_guard lock(StoreMutex());
    const auto root = Load(path_);
    if (!root) return std::nullopt;
    const Json::Value* section = root->find(key.data(), key.data() + key.size());
    if (section == nullptr || !section->isObject()) return std::nullopt;
    const Json::Value* value = section->find(name.data(), name.data() + name.size());
    if (value == nullptr || !value->isString()) return std::nullopt;
    return value->asString();
}

bool RegistryStore::Write(const std::string& key, const std::string& name,
                          const std::string& value) {
    std::lock_guard lock(StoreMutex());
    // A damaged or foreign file is replaced by a valid one.
    Json::Value root = Load(path_).value_or(Json::Value(Json::objectValue));
    Json::Value& section = root[key];
    if (!section.isObject()) section = Json::Value(Json::objectValue);
    section[name] = value;
    return Store(path_, root);
}

bool RegistryStore::Remove(const std::string& key, const std::string& name) {
    std::lock_guard lock(StoreMutex());
    auto root = Load(path_);
    if (!root) return true;  // nothing readable is stored, so the value is not there
    // Keys and names by their whole length: the library's std::string
    // overloads of removeMember stop at a NUL byte.
    const char* key_end = key.data() + key.size();
    const char* name_end = name.data() + name.size();
    const Json::Value* found = root->find(key.data(), key_end);
    if (found == nullptr || !found->isObject()) return true;
    Json::Value& section = (*root)[key];
    if (!section.removeMember(name.data(), name_end, nullptr)) return true;
    if (section.empty()) root->removeMember(key.data(), key_end, nullptr);
    return Store(path_, *root);
}

}  // namespace orvane::platform
