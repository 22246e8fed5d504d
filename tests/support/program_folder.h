// Puts the folder of a test's program doubles first where programs are
// looked for: on PATH, which an ordinary user's process searches, and in a
// root process's own search, which ignores the PATH it inherited (the folder
// must then be root's alone). Programs this process starts inherit both.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"

namespace orvane::test {

class ScopedProgramFolder {
  public:
    explicit ScopedProgramFolder(const std::string& folder) {
        if (const char* old = std::getenv("PATH")) old_path_ = old;
        setenv("PATH", (folder + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
        setenv("ORVANE_TEST_PROGRAM_FOLDER", folder.c_str(), 1);
    }
    ~ScopedProgramFolder() {
        unsetenv("ORVANE_TEST_PROGRAM_FOLDER");
        if (old_path_) {
            setenv("PATH", old_path_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    ScopedProgramFolder(const ScopedProgramFolder&) = delete;
    ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;

  private:
    std::optional<std::string> old_path_;
};

}  // namespace orvane::test
