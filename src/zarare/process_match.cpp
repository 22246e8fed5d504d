/*
 * Reduces program names to a common key and matches a process's exe or argv0 against the game's
 * keys.
 */
#include "zarare/process_match.h"

namespace orvane::zarare {

std::string MatchKey(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The length test leaves a bare ".exe" as it is, so "Bin/Game.EXE" becomes "game" but ".exe"
    // never becomes empty.
    if (key.size() > 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
    return key;
}

ProcessMatcher::ProcessMatcher(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string key = MatchKey(name);
        if (!key.empty()) keys_.insert(std::move(key));
    }
}

bool ProcessMatcher::Matches(std::string_view exe, std::string_view argv0) const {
    constexpr std::string_view kDeleted = " (deleted)";
    // The marker that /proc appends to a replaced program file is removed before matching.
    if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
    if (!exe.empty() && keys_.count(MatchKey(exe)) != 0) return true;
    return !argv0.empty() && keys_.count(MatchKey(argv0)) != 0;
}

}  // namespace orvane::zarare
