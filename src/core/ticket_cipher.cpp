#include "core/ticket_cipher.h"

#include <chrono>
#include <random>
#include <utility>

#include "core/base64.h"
#include "core/deployment.h"
#include "core/md5.h"

namespace orvane {
namespace {

constexpr std::size_t kSaltLength = 13;
constexpr std::size_t kStampLength = 13;

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The hex digest is 32 characters, so it is the pad the codec can fold in.
// Without a digest (no MD5 available) the XOR leaves nothing, as XorWith does.
bool FoldablePad(std::string_view pad) { return pad.size() == base64::kPadLength; }

std::string Digest(std::string_view stamp, std::string_view salt, std::string_view key) {
    std::string seed;
    seed.reserve(stamp.size() + salt.size() + key.size());
    seed.append(stamp).append(salt).append(key);
    return Md5Hex(seed);
}

std::mt19937& SaltGenerator() {
    thread_local std::mt19937 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937(seed);
    }();
    return generator;
}

}  // namespace

std::string XorWith(std::string_view data, std::string_view pad) {
    if (pad.empty()) return {};
    std::string out(data.size(), '\0');
    for (std::size_t i = 0, k = 0; i < data.size(); ++i) {
        out[i] = static_cast<char>(data[i] ^ pad[k]);
        if (++k == pad.size()) k = 0;
    }
    return out;
}

std::string Base64Encode(std::string_view data) {
    std::string out(base64::EncodedSize(data.size()), '\0');
    base64::Encode(Bytes(data), data.size(), out.data(), nullptr);
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out(base64::DecodedMaxSize(text.size()), '\0');
    out.resize(base64::Decode(text.data(), text.size(),
                              reinterpret_cast<unsigned char*>(out.data()), nullptr));
    return out;
}

TicketCipher& TicketCipher::Instance() {
    static TicketCipher cipher(Deployment().service_key);
    return cipher;
}

TicketCipher::TicketCipher(std::string key) : TicketCipher(std::move(key), MakeStamp()) {}

TicketCipher::TicketCipher(std::string key, std::string stamp)
    : key_(std::move(key)), stamp_(std::move(stamp)) {}

std::string TicketCipher::key() const {
    std::lock_guard<std::mutex> lock(key_mutex_);
    return key_;
}

void TicketCipher::SetKey(std::string key) {
    std::lock_guard<std::mutex> lock(key_mutex_);
    key_ = std::move(key);
}

std::string TicketCipher::MakeStamp() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return std::to_string(static_cast<long long>(seconds) * 1000 + 600000);
}

std::string TicketCipher::MakeSalt() {
    std::uniform_int_distribution<int> pick(0, 89);
    std::mt19937& generator = SaltGenerator();
    std::string salt(kSaltLength, '\0');
    for (char& c : salt) c = static_cast<char>(pick(generator) + 32);
    return salt;
}

std::string TicketCipher::Encipher(std::string_view plain) const {
    return Encipher(plain, MakeSalt());
}

std::string TicketCipher::Encipher(std::string_view plain, std::string_view salt) const {
    const std::string key = this->key();
    const std::string digest = Digest(stamp_, salt, key);
    // part1 = Base64(plain) XOR digest, part2 = stamp XOR salt, part3 = salt
    // XOR key; the result is Base64 of the three together.
    const std::string tail = XorWith(stamp_, salt) + XorWith(salt, key);
    if (!FoldablePad(digest)) return Base64Encode(XorWith(Base64Encode(plain), digest) + tail);

    // part1 is made and encoded again a chunk at a time, so the inner text
    // never exists as a whole. A chunk of 3072 characters is whole groups of
    // both encodings (4 and 3) and of the digest (32).
    constexpr std::size_t kInnerChunk = 3072;
    constexpr std::size_t kPlainChunk = kInnerChunk / 4 * 3;
    const std::size_t inner_size = base64::EncodedSize(plain.size()) + tail.size();
    std::string out(base64::EncodedSize(inner_size), '\0');
    char inner[kInnerChunk];
    std::size_t p = 0;
    std::size_t o = 0;
    for (; plain.size() - p > kPlainChunk; p += kPlainChunk, o += kInnerChunk / 3 * 4) {
        base64::Encode(Bytes(plain) + p, kPlainChunk, inner, digest.data());
        base64::Encode(reinterpret_cast<const unsigned char*>(inner), kInnerChunk, out.data() + o,
                       nullptr);
    }
    // The last chunk carries part2 and part3 as well.
    const std::size_t rest = plain.size() - p;
    std::string last(base64::EncodedSize(rest), '\0');
    base64::Encode(Bytes(plain) + p, rest, last.data(), digest.data());
    last += tail;
    base64::Encode(Bytes(last), last.size(), out.data() + o, nullptr);
    return out;
}

std::string TicketCipher::Decipher(std::string_view text) const {
    std::string raw = Base64Decode(text);
    if (raw.size() < kSaltLength + kStampLength) return {};
    const std::size_t body = raw.size() - kSaltLength - kStampLength;
    const std::string key = this->key();
    const std::string salt = XorWith(std::string_view(raw).substr(body + kStampLength), key);
    const std::string stamp = XorWith(std::string_view(raw).substr(body, kStampLength), salt);
    const std::string digest = Digest(stamp, salt, key);
    if (!FoldablePad(digest)) return {};
    // Decoding never writes ahead of where it reads, so part1 is decoded in
    // place and the buffer becomes the result.
    raw.resize(base64::Decode(raw.data(), body, reinterpret_cast<unsigned char*>(raw.data()),
                              digest.data()));
    return raw;
}

}  // namespace orvane
