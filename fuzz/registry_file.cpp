// The registry file is the user's (or root's) to edit: any content. Reading
// never fails hard; a value written is read back as written, whatever was
// there before, and removed is gone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvane::fuzz::Check;
    namespace platform = orvane::platform;
    static const std::string path = orvane::fuzz::Scratch().File("registry.json");
    const std::string text(orvane::fuzz::Text(data, size));
    Check(platform::WriteFileAtomic(path, text));

    platform::RegistryStore store(path);
    constexpr const char* kKey = "Software\\Orvane";
    (void)store.Read(kKey, "DisplayCata");
    (void)store.Read("", "");

    // A key and a name out of the input itself as well.
    const std::string key = text.substr(0, text.size() / 2);
    const std::string name = text.substr(text.size() / 2);
    (void)store.Read(key, name);

    Check(store.Write(kKey, "DisplayCata", "/opt/orvane"));
    Check(store.Write(key, name, text));
    Check(store.Read(kKey, "DisplayCata") == std::optional<std::string>("/opt/orvane"));
    Check(store.Read(key, name) == std::optional<std::string>(text));
    Check(store.Remove(key, name));
    Check(!store.Read(key, name).has_value());
    if (key != kKey || name != "DisplayCata") {
        Check(store.Read(kKey, "DisplayCata") == std::optional<std::string>("/opt/orvane"));
    }
    return 0;
}
