// What the function library double does for the installer's ordinals (14,
// 16) and what it noted of the calls (9, 11, 16). A test reaches the one
// script of the loaded double through its private ordinal 1010.
#pragma once

#include <string>

namespace orvane::test {

inline constexpr int kFakeInstallerScriptOrdinal = 1010;

struct FakeInstallerScript {
    // Answers.
    std::u16string stored_folder;  // ordinal 16
    std::u16string picked_folder;  // ordinal 14
    // Ordinal 9.
    int install_calls = 0;
    void* install_window = nullptr;
    std::u16string brand, short_brand, folder, display_name, version, publisher;
    int number = 0;
    // Ordinal 11.
    int after_install_calls = 0;
    // Ordinal 16's question, and ordinal 14's owner.
    std::u16string asked_display_name, asked_value_name;
    int pick_calls = 0;
    void* pick_window = nullptr;

    void Reset() { *this = FakeInstallerScript(); }
};

}  // namespace orvane::test
