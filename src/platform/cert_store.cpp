#include "platform/cert_store.h"

#include <sys/stat.h>

#include "platform/files.h"

namespace orvane::platform {

namespace {

constexpr mode_t kCertificateFileMode = 0644;

// The name becomes a file name in the folder: nothing but hex digits, so no
// separator or "." can lead it elsewhere.
bool IsFingerprint(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string TrustedCertificatePath(const std::string& folder, std::string_view fingerprint) {
    std::string name(fingerprint);
    name += ".pem";
    return JoinPath(folder, name);
}

CertAddResult AddTrustedCertificate(const std::string& folder, std::string_view fingerprint,
                                    std::string_view pem_text) {
    if (!CreateFolder(folder)) return CertAddResult::kOpenFailed;
    if (!IsFingerprint(fingerprint)) return CertAddResult::kAddFailed;
    const std::string path = TrustedCertificatePath(folder, fingerprint);
    std::string existing;
    if (ReadWholeFile(path, existing) && existing == pem_text) {
        return CertAddResult::kAlreadyPresent;
    }
    return WriteFileAtomic(path, pem_text, kCertificateFileMode) ? CertAddResult::kAdded
                                                                 : CertAddResult::kAddFailed;
}

}  // namespace orvane::platform
