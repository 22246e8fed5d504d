/*
 * Places a trusted certificate in one of two ways. A process that is not root and has a network
 * helper client sends an "ike.trust" request to that helper. Any other process writes a file in
 * the folder. The name is checked as lowercase hex on both paths, and the local path compares the
 * file's current text so that a repeated add leaves it untouched.
 */
#include "platform/cert_store.h"

#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/netd_client.h"

namespace orvane::platform {

namespace {

constexpr mode_t kCertificateFileMode = 0644;

// The name becomes a file name in the folder: nothing but hex digits, so no
// separator or "." can lead it elsewhere.
bool IsFingerprint(std::string_view text) {
    // Empty text would leave only ".pem" as the name, so it is refused, as are uppercase digits.
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Not root: the helper dials IKEv2 for us, so the authority goes to it; it
// trusts it for this process's dials only.
CertAddResult TrustThroughHelper(NetdClient& helper, std::string_view fingerprint,
                                 std::string_view pem_text) {
    Json::Value args(Json::objectValue);
    args["fingerprint"] = std::string(fingerprint);
    // The PEM goes as an array of its non-empty lines, with any trailing carriage return cut, so
    // "A\r\n\r\nB" becomes ["A","B"].
    Json::Value& lines = args["pem"] = Json::Value(Json::arrayValue);
    std::size_t start = 0;
    while (start < pem_text.size()) {
        std::size_t end = pem_text.find('\n', start);
        if (end == std::string_view::npos) end = pem_text.size();
        std::string_view line = pem_text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.append(std::string(line));
        start = end + 1;
    }
    const auto answer = helper.Call("ike.trust", args);
    // No answer and a refused request both count as a failed add. Otherwise the helper's "added"
    // flag tells a new authority from one it already held.
    if (!answer || !(*answer)["ok"].asBool()) return CertAddResult::kAddFailed;
    return (*answer)["result"]["added"].asBool() ? CertAddResult::kAdded
                                                 : CertAddResult::kAlreadyPresent;
}

}  // namespace

std::string TrustedCertificatePath(const std::string& folder, std::string_view fingerprint) {
    std::string name(fingerprint);
    name += ".pem";
    return JoinPath(folder, name);
}

CertAddResult AddTrustedCertificate(const std::string& folder, std::string_view fingerprint,
                                    std::string_view pem_text) {
    // A non-root process without a helper client falls through and writes the folder itself.
    if (geteuid() != 0) {
        if (NetdClient* helper = ProcessNetdClient()) {
            if (!IsFingerprint(fingerprint)) return CertAddResult::kAddFailed;
            return TrustThroughHelper(*helper, fingerprint, pem_text);
        }
    }
    if (!CreateFolder(folder)) return CertAddResult::kOpenFailed;
    if (!IsFingerprint(fingerprint)) return CertAddResult::kAddFailed;
    const std::string path = TrustedCertificatePath(folder, fingerprint);
    std::string existing;
    // An unreadable or differing file is rewritten; only identical text counts as present.
    if (ReadWholeFile(path, existing) && existing == pem_text) {
        return CertAddResult::kAlreadyPresent;
    }
    return WriteFileAtomic(path, pem_text, kCertificateFileMode) ? CertAddResult::kAdded
                                                                 : CertAddResult::kAddFailed;
}

}  // namespace orvane::platform
