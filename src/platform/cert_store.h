// The trust folder the IKEv2 backend reads its authorities from: one PEM file
// per certificate, named by the SHA-256 fingerprint of the certificate's DER
// bytes ("<64 hex digits>.pem"). Adding only ever adds: a certificate that is
// already there is left exactly as it is.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

enum class CertAddResult {
    kAdded,           // the file was written
    kAlreadyPresent,  // the same file was there already; nothing changed
    kOpenFailed,      // the folder is not there and cannot be made
    kAddFailed,       // the file cannot be written (or the fingerprint is no name)
};

// folder + "/" + fingerprint + ".pem".
std::string TrustedCertificatePath(const std::string& folder, std::string_view fingerprint);

// Opens the folder (made with mode 0755, parents included, when missing) and
// places pem_text as the certificate's file: written to a temporary file and
// renamed, mode 0644. A file of that name with the same text counts as
// present and is not touched; one with other text (a damaged earlier write)
// is replaced. fingerprint must be lowercase hexadecimal. A process that
// is not root and has the network helper places it with the helper instead
// (which dials its IKEv2 tunnels), for its own dials.
CertAddResult AddTrustedCertificate(const std::string& folder, std::string_view fingerprint,
                                    std::string_view pem_text);

}  // namespace orvane::platform
