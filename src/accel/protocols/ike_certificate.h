// The IKEv2 gateways' authority: before every IKEv2 dial its certificate
// (shipped as the resource "cert"/110, PEM text) is placed where the IKEv2
// backend looks for trusted authorities.
#pragma once

#include <string>

namespace orvane {

inline constexpr const char* kIkeCertificateResourceType = "cert";
inline constexpr int kIkeCertificateResourceId = 110;

// The product's own strongSwan configuration folder: program folder +
// "/strongswan". Its "x509ca" subfolder holds the trusted authorities.
std::string IkeConfigFolder(const std::string& program_folder);
std::string IkeTrustFolder(const std::string& program_folder);

// Loads the resource and trusts the certificate; true when it is trusted now
// or already was. A failure to add it is written to the client log; a missing
// resource or one without a certificate block only gives false. Runs on the
// acceleration worker thread, before every IKEv2 dial.
bool InstallIkeCertificate(const std::string& program_folder);

// Decodes one PEM certificate block and adds it to the trust folder. 0 when
// added or already present; -1 with the error text set otherwise. A body
// with no block or no Base64 in it has no length to measure
// ("获取解码数据长度失败..."); one with characters outside the alphabet or a
// broken end fails to decode ("Base64解码失败...").
int AddRootCertificate(const std::string& pem_text, std::string& error,
                       const std::string& trust_folder);

}  // namespace orvane
