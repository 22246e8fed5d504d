/*
 * Decides whether a candidate node speaks Shadowsocks AEAD under the account's password. MasterKey
 * and SessionKey derive the per-connection key from the password and a salt, and Seal and Open
 * wrap one ChaCha20-Poly1305 chunk with a counter nonce. CheckNode sends a random salt and one
 * sealed length chunk, then listens. Silence until listen_ms ends means usable. An answer counts
 * only if its own salt yields a key under which its first chunk opens.
 */
#include "zarare/node_check.h"

#include <errno.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/net_adapters.h"
#include "platform/tcp_stream.h"

namespace orvane::zarare {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The counter fills the first eight bytes low byte first, and the last four stay zero: counter 258
// gives 02 01 00 00 00 00 00 00 00 00 00 00.
std::array<unsigned char, kNonceSize> Nonce(uint64_t counter) {
    std::array<unsigned char, kNonceSize> nonce{};
    for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>(counter >> (8 * i));
    return nonce;
}

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

}  // namespace

std::string MasterKey(std::string_view password) {
    // D1 = MD5(password), Dn = MD5(Dn-1 + password), until the key is full.
    std::string key;
    std::string previous;
    // Each MD5 digest is 16 bytes, so two rounds fill the 32-byte key and the resize trims
    // nothing; an empty password still yields a key, and only a digest failure returns empty text.
    while (key.size() < kKeySize) {
        const std::string input = previous + std::string(password);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr) != 1) {
            return {};
        }
        previous.assign(reinterpret_cast<const char*>(digest), size);
        key += previous;
    }
    key.resize(kKeySize);
    return key;
}

std::string SessionKey(std::string_view master, std::string_view salt) {
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    static constexpr std::string_view kInfo = "ss-subkey";
    std::string key(kKeySize, '\0');
    std::size_t size = key.size();
    // A failure at any step, or an output length other than 32 bytes, returns empty text, which
    // CheckNode treats as the cipher being unavailable.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(context.get(), Bytes(salt), static_cast<int>(salt.size())) !=
            1 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), Bytes(master),
                                   static_cast<int>(master.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), Bytes(kInfo), static_cast<int>(kInfo.size())) !=
            1 ||
        EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()), &size) != 1 ||
        size != kKeySize) {
        return {};
    }
    return key;
}

std::string Seal(std::string_view key, uint64_t counter, std::string_view plain) {
    // The output is the ciphertext followed by the 16-byte tag, so even an empty plain gives 16
    // bytes, and empty text can only mean failure.
    if (key.size() != kKeySize) return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    const auto nonce = Nonce(counter);
    std::string sealed(plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    int final_size = 0;
    // ChaCha20-Poly1305 is a stream cipher, so Final adds no bytes and the tag is written right
    // after the plain.size() bytes of ciphertext.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), nonce.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written, Bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &final_size) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize,
                            out + plain.size()) != 1) {
        return {};
    }
    return sealed;
}

bool Open(std::string_view key, uint64_t counter, std::string_view sealed, std::string& plain) {
    // The last 16 bytes are the tag; plain is replaced only when decryption succeeds.
    if (key.size() != kKeySize || sealed.size() < kTagSize) return false;
    const std::size_t size = sealed.size() - kTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    const auto nonce = Nonce(counter);
    std::string out(size, '\0');
    std::array<unsigned char, kTagSize> tag;
    std::memcpy(tag.data(), sealed.data() + size, kTagSize);
    int written = 0;
    int final_size = 0;
    // The tag must be set before DecryptFinal, which is where authentication is checked; it fails
    // for a wrong key, a wrong counter or altered bytes.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, Bytes(key), nonce.data()) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          Bytes(sealed), static_cast<int>(size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                            &final_size) != 1) {
        return false;
    }
    plain = std::move(out);
    return true;
}

NodeVerdict CheckNode(const Candidate& candidate, const std::string& password, int connect_ms,
                      int listen_ms) {
    NodeVerdict verdict;
    const std::string master = MasterKey(password);
    // A fresh random salt for each check gives a session key that no earlier connection used.
    std::string salt(kSaltSize, '\0');
    if (master.empty() ||
        RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) !=
            1) {
        verdict.reason = "the cipher is not available";
        return verdict;
    }
    const std::string key = SessionKey(master, salt);
    // A request for the node itself: an IPv4 address and a port. Only its
    // length goes out, so the node connects nowhere.
    const std::string header_length("\x00\x07", 2);
    const std::string length_chunk = Seal(key, 0, header_length);
    // Seal refuses a key whose size is not 32, so an empty session key is also caught by the
    // second test.
    if (key.empty() || length_chunk.empty()) {
        verdict.reason = "the cipher is not available";
        return verdict;
    }

    platform::TcpStream stream;
    if (!stream.Open()) {
        verdict.reason = std::string("cannot open a socket: ") + std::strerror(stream.error());
        return verdict;
    }
    if (!stream.Connect(platform::DottedQuad(candidate.address_be), candidate.port, connect_ms,
                        nullptr)) {
        // Only a timeout is reported as no answer; refusals and other errors carry the system's
        // reason.
        verdict.reason = stream.error() == ETIMEDOUT
                             ? "no answer at its port"
                             : std::string("cannot connect: ") + std::strerror(stream.error());
        return verdict;
    }
    // The hello fits any send buffer: a send that cannot take it at once
    // means the connection is already gone.
    const std::string hello = salt + length_chunk;
    // hello is the 32 salt bytes plus the 2-byte chunk and its 16-byte tag, 50 bytes in all.
    if (stream.Send(hello.data(), hello.size(), 0) != hello.size()) {
        verdict.reason = "the connection broke at once";
        return verdict;
    }

    // Silence until the end of the wait is what a node does.
    std::string answer;
    const auto started = std::chrono::steady_clock::now();
    // kEnough is 32 + 2 + 16 = 50 bytes: the reply's salt and its first sealed length chunk, which
    // is all Open needs to authenticate it.
    constexpr std::size_t kEnough = kSaltSize + 2 + kTagSize;
    while (answer.size() < kEnough) {
        const int left = listen_ms - ElapsedMs(started);
        if (left <= 0) break;
        // A wait that times out or fails ends listening with whatever has arrived; if nothing has
        // arrived, the node counts as usable.
        if (stream.WaitReadable(left) != platform::WaitOutcome::kReady) break;
        char buffer[256];
        const long got = stream.Receive(buffer, sizeof(buffer));
        // A readable wake-up with no data is retried within the remaining time.
        if (got < 0 && stream.nothing_waiting()) continue;
        if (got <= 0) {
            verdict.reason = answer.empty() ? "it closed the connection without a word"
                                            : "it answered with something that is not Shadowsocks";
            return verdict;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    if (answer.empty()) {
        verdict.usable = true;
        return verdict;
    }
    std::string plain;
    // The reply's first 32 bytes are its salt, from which the server's session key is derived; the
    // next 18 must open with counter 0, and bytes past the first 50 are never examined.
    if (answer.size() < kEnough ||
        !Open(SessionKey(master, std::string_view(answer).substr(0, kSaltSize)), 0,
              std::string_view(answer).substr(kSaltSize, 2 + kTagSize), plain)) {
        verdict.reason = "it answered with something that is not Shadowsocks";
        return verdict;
    }
    verdict.usable = true;
    return verdict;
}

}  // namespace orvane::zarare
