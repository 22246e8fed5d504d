#include "platform/shared_library.h"

#include <dlfcn.h>

namespace orvane::platform {

void* OpenSharedLibrary(const std::string& path, std::string& error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
    }
    return library;
}

void* FindSymbol(void* library, const char* name) {
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

std::string ModuleFolderOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::string file = info.dli_fname;
    // The loader reports the name it was given; a relative one says nothing
    // reliable once the working folder has changed.
    if (file.empty() || file[0] != '/') return {};
    std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return file.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace orvane::platform
