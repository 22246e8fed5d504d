#include "core/md5.h"

#include <openssl/evp.h>

#include <memory>

namespace orvane {
namespace {

struct AlgorithmFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetching the algorithm walks the provider tables; doing it once keeps a
// short digest cheap enough for every request signature. It is given back
// when the module ends: in the function library that is an unload, after
// which nothing would point at it any more.
const EVP_MD* Md5Algorithm() {
    static const std::unique_ptr<EVP_MD, AlgorithmFree> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
    return md.get();
}

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

EVP_MD_CTX* ThreadContext() {
    thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    return context.get();
}

}  // namespace

std::string Md5Hex(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    const EVP_MD* md = Md5Algorithm();
    EVP_MD_CTX* context = ThreadContext();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Without an MD5 provider (a FIPS-only configuration) there is no digest;
    // callers then get an empty text rather than a made-up value.
    if (md == nullptr || context == nullptr || EVP_DigestInit_ex2(context, md, nullptr) != 1 ||
        EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context, digest, &length) != 1) {
        return {};
    }
    std::string hex(static_cast<std::size_t>(length) * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace orvane
