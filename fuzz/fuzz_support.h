// Small helpers the fuzz targets share: a private scratch folder that is
// removed when the process ends, and the input as text.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::fuzz {

class ScratchFolder {
  public:
    ScratchFolder() {
        char pattern[] = "/tmp/orvane-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) __builtin_trap();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// One folder per process, made on first use.
inline const ScratchFolder& Scratch() {
    static const ScratchFolder folder;
    return folder;
}

inline std::string_view Text(const uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A fault the target found itself (the sanitizers report the others).
[[noreturn]] inline void Fail() { __builtin_trap(); }
inline void Check(bool holds) {
    if (!holds) Fail();
}

}  // namespace orvane::fuzz
