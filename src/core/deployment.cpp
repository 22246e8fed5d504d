/*
 * Reads deployment values from a JSON file, checks each member's type and shape, and keeps one
 * copy for the whole process. LoadDeploymentSettings reads and parses the file, then fills a local
 * DeploymentSettings through ReadKey, ReadText and ReadAddresses. It moves the result into out
 * only when every member passes, so a failure leaves out untouched. Deployment loads on first use
 * through a once_flag that it shares with SetDeployment, so whichever of them runs first takes the
 * one load.
 */
#include "core/deployment.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "core/json.h"
#include "platform/files.h"

namespace orvane {
namespace {

// A set but empty value counts as unset (see DeploymentFilePath).
constexpr const char* kPathVariable = "ORVANE_DEPLOYMENT_FILE";

// Space through tilde only; bytes from 0x80 up fail whether char is signed or not.
bool Printable(char c) { return c >= 0x20 && c <= 0x7e; }
bool Lowercase(char c) { return c >= 'a' && c <= 'z'; }

std::string Quoted(const char* member) { return std::string("member \"") + member + "\""; }

// Error texts name the member and the expected shape, never the value: the
// values are secrets shared with the service.
bool ReadText(const Json::Value& root, const char* member, std::string& out, std::string& error) {
    // A missing member and a member of the wrong type give different messages, and neither message
    // includes the value.
    if (!root.isMember(member)) {
        error = Quoted(member) + " is missing";
        return false;
    }
    const Json::Value& value = root[member];
    if (!value.isString()) {
        error = Quoted(member) + " must be a string";
        return false;
    }
    out = value.asString();
    return true;
}

// Length and characters are checked together: a 31-character service_key, or one containing a tab,
// gives "member \"service_key\" must be 32 printable ASCII characters".
template <typename CharTest>
bool ReadKey(const Json::Value& root, const char* member, std::size_t length, CharTest test,
             const char* shape, std::string& out, std::string& error) {
    std::string key;
    if (!ReadText(root, member, key, error)) return false;
    bool fits = key.size() == length;
    // The loop runs to the end even after a failure, but once fits is false it stays false.
    for (char c : key) fits = fits && test(c);
    if (!fits) {
        error = Quoted(member) + " must be " + std::to_string(length) + " " + shape;
        return false;
    }
    // out is written only when the key fits.
    out = std::move(key);
    return true;
}

// An empty array is accepted; a single element that is not a string rejects the whole list and
// leaves out unchanged.
bool ReadAddresses(const Json::Value& root, std::vector<std::string>& out, std::string& error) {
    const char* member = "bootstrap_addresses";
    if (!root.isMember(member)) {
        error = Quoted(member) + " is missing";
        return false;
    }
    const Json::Value& list = root[member];
    if (!list.isArray()) {
        error = Quoted(member) + " must be an array of strings";
        return false;
    }
    std::vector<std::string> addresses;
    for (const Json::Value& address : list) {
        if (!address.isString()) {
            error = Quoted(member) + " must be an array of strings";
            return false;
        }
        addresses.push_back(address.asString());
    }
    out = std::move(addresses);
    return true;
}

// Pairs the once_flag with the values it guards.
struct ProcessDeployment {
    std::once_flag loaded;
    DeploymentSettings settings;
};

ProcessDeployment& Process() {
    static ProcessDeployment process;
    return process;
}

void LoadProcessDeployment(ProcessDeployment& process) {
    // The file is read at most once per process, even when reading fails; on failure the values
    // stay empty and the message, which gives the path and the reason but no values, is printed
    // once.
    std::call_once(process.loaded, [&process] {
        const std::string path = DeploymentFilePath(platform::ProgramFolder());
        std::string error;
        DeploymentSettings settings;
        if (LoadDeploymentSettings(path, settings, error)) {
            process.settings = std::move(settings);
        } else {
            std::fprintf(stderr, "deployment settings: %s: %s\n", path.c_str(), error.c_str());
        }
    });
}

}  // namespace

bool LoadDeploymentSettings(const std::string& path, DeploymentSettings& out, std::string& error) {
    std::string text;
    if (!platform::ReadWholeFile(path, text)) {
        error = "cannot read the file";
        return false;
    }
    std::string why;
    const std::optional<Json::Value> parsed = json::Parse(text, &why);
    if (!parsed) {
        error = "not a valid JSON document (" + why + ")";
        return false;
    }
    const Json::Value& root = *parsed;
    if (!root.isObject()) {
        error = "not a JSON object";
        return false;
    }
    DeploymentSettings settings;
    // Members are checked in order and the check stops at the first failure, so error names only
    // that member and later members are never read.
    if (!ReadKey(root, "service_key", 32, Printable, "printable ASCII characters",
                 settings.service_key, error) ||
        !ReadKey(root, "domain_key", 10, Printable, "printable ASCII characters",
                 settings.domain_key, error) ||
        !ReadKey(root, "driver_key", 32, Lowercase, "lowercase ASCII letters", settings.driver_key,
                 error) ||
        !ReadAddresses(root, settings.bootstrap_addresses, error) ||
        !ReadText(root, "publisher_name", settings.publisher_name, error) ||
        !ReadText(root, "update_signing_key", settings.update_signing_key, error)) {
        return false;
    }
    // Only reached when every member passed.
    out = std::move(settings);
    return true;
}

std::string DeploymentFilePath(const std::string& folder) {
    const char* chosen = std::getenv(kPathVariable);
    // A set, non-empty variable replaces the folder path completely.
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return platform::JoinPath(folder, kDeploymentFileName);
}

const DeploymentSettings& Deployment() {
    ProcessDeployment& process = Process();
    LoadProcessDeployment(process);
    // The reference points into the function-local static, so it stays valid for the rest of the
    // process.
    return process.settings;
}

void SetDeployment(DeploymentSettings settings) {
    ProcessDeployment& process = Process();
    // Taking the first-use slot keeps a later first use from reading the
    // file over the values set here.
    bool taken = false;
    // When the once_flag has already been used by a load or an earlier set, this lambda does not
    // run and settings has not been moved from, so the assignment below uses it.
    std::call_once(process.loaded, [&] {
        process.settings = std::move(settings);
        taken = true;
    });
    if (!taken) process.settings = std::move(settings);
}

}  // namespace orvane
