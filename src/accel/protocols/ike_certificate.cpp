#include "accel/protocols/ike_certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/log.h"
#include "core/resources.h"
#include "platform/cert_store.h"
#include "platform/files.h"

namespace orvane {

namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

constexpr const char* kLengthError = "获取解码数据长度失败...";
constexpr const char* kDecodeError = "Base64解码失败...";
constexpr const char* kCertificateError = "Base64CERT_CONTEXT结构转换失败...";
constexpr const char* kOpenStoreError = "open cert store error ! ";
constexpr const char* kAddError = "add cert error !";

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The first block from its begin marker through its end marker; empty when
// the text holds no complete block.
std::string_view FindPemBlock(std::string_view text) {
    const std::size_t begin = text.find(kBeginMarker);
    if (begin == std::string_view::npos) return {};
    const std::size_t end = text.find(kEndMarker, begin + kBeginMarker.size());
    if (end == std::string_view::npos) return {};
    return text.substr(begin, end + kEndMarker.size() - begin);
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The body between the markers with the line breaks taken out. False when
// there is no block or nothing in it that Base64 could carry: there is no
// length to measure.
bool MeasureBody(std::string_view text, std::string& body) {
    const std::string_view block = FindPemBlock(text);
    if (block.empty()) return false;
    const std::string_view inner =
        block.substr(kBeginMarker.size(), block.size() - kBeginMarker.size() - kEndMarker.size());
    body.clear();
    bool any_base64 = false;
    for (char c : inner) {
        if (IsBlank(c)) continue;
        any_base64 = any_base64 || IsBase64Char(c);
        body.push_back(c);
    }
    return any_base64;
}

// Decodes the whole body or nothing: a character outside the alphabet, "="
// anywhere but at the end, or a group that cannot end there fails it.
bool DecodeBody(const std::string& body, std::vector<unsigned char>& bytes) {
    std::size_t length = body.size();
    std::size_t padding = 0;
    while (length > 0 && body[length - 1] == '=') {
        --length;
        ++padding;
    }
    if (padding > 2 || length % 4 == 1) return false;
    if (padding > 0 && (length + padding) % 4 != 0) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsBase64Char(body[i])) return false;
    }
    const std::size_t expected = length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1);
    bytes.assign(base64::DecodedMaxSize(length), 0);
    const std::size_t written = base64::Decode(body.data(), length, bytes.data(), nullptr);
    if (written != expected) return false;
    bytes.resize(written);
    return true;
}

// Lowercase hexadecimal SHA-256 of the bytes; empty when it cannot be had.
std::string Sha256Hex(const std::vector<unsigned char>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, EVP_sha256(), nullptr) !=
        1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest_length * 2);
    for (unsigned int i = 0; i < digest_length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

// The certificate as the store keeps it: PEM with 64-character lines.
std::string ToPem(X509* certificate) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string IkeConfigFolder(const std::string& program_folder) {
    return platform::JoinPath(program_folder, "strongswan");
}

std::string IkeTrustFolder(const std::string& program_folder) {
    return platform::JoinPath(IkeConfigFolder(program_folder), "x509ca");
}

// Acceleration worker thread (ProxyIKE::Connect), before every IKEv2 dial.
bool InstallIkeCertificate(const std::string& program_folder) {
    const auto resource =
        LoadResource(program_folder, kIkeCertificateResourceType, kIkeCertificateResourceId);
    if (!resource) return false;
    const std::string_view block = FindPemBlock(*resource);
    if (block.size() < 2) return false;
    std::string error;
    if (AddRootCertificate(std::string(block), error, IkeTrustFolder(program_folder)) == -1) {
        LogToFile(error);
        return false;
    }
    return true;
}

int AddRootCertificate(const std::string& pem_text, std::string& error,
                       const std::string& trust_folder) {
    std::string body;
    if (!MeasureBody(pem_text, body)) {
        error = kLengthError;
        return -1;
    }
    std::vector<unsigned char> der;
    if (!DecodeBody(body, der)) {
        error = kDecodeError;
        return -1;
    }
    // The bytes must be one certificate and nothing after it.
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != der.data() + der.size()) {
        error = kCertificateError;
        return -1;
    }
    const std::string fingerprint = Sha256Hex(der);
    const std::string pem = ToPem(certificate.get());
    if (fingerprint.empty() || pem.empty()) {
        error = kCertificateError;
        return -1;
    }
    switch (platform::AddTrustedCertificate(trust_folder, fingerprint, pem)) {
        case platform::CertAddResult::kAdded:
        case platform::CertAddResult::kAlreadyPresent:
            return 0;
        case platform::CertAddResult::kOpenFailed:
            error = kOpenStoreError;
            return -1;
        case platform::CertAddResult::kAddFailed:
            break;
    }
    error = kAddError;
    return -1;
}

}  // namespace orvane
