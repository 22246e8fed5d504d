/*
 * Reads and writes the text form of detached package signatures, and streams an archive through
 * libsodium's multi-part Ed25519 to sign or verify it. ParseSignatureFile turns the text into a
 * PackageSignature holding raw key and signature bytes decoded by KeyFromBase64. VerifyPackageFile
 * then compares that key with the expected one and reads from the file's current position to its
 * end in blocks. It holds the byte count to the signed size before the final verification.
 * SignPackageFile runs the same stream and fills a PackageSignature that FormatSignatureFile
 * writes out.
 */
#include "function/package_signature.h"

#include <sodium.h>

#include <charconv>
#include <vector>

#include "platform/file_handle.h"

namespace orvane::function {

namespace {

// The read size for both signing and verifying. Progress is considered once per block, so with
// full reads a 1 MiB archive reports 25, 50, 75 and 100.
constexpr std::size_t kBlock = 256 * 1024;

// When this is false, the callers return an empty string or a failure without touching the keys.
bool SodiumReady() {
    // Safe to call from several threads and more than once.
    return sodium_init() >= 0;
}

// Removes trailing spaces and carriage returns, so CRLF files parse, but only spaces at the start.
// A tab is kept and makes the name unknown or the Base64 value fail.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string SignaturePathFor(const std::string& archive) { return archive + kSignatureSuffix; }

std::string KeyToBase64(std::string_view raw) {
    if (!SodiumReady()) return {};
    // The encoded length counts a terminating zero, which is dropped after encoding. A 32-byte key
    // gives 44 characters.
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), Bytes(raw), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

std::string KeyFromBase64(std::string_view text) {
    if (!SodiumReady() || text.empty()) return {};
    // Leaves room for the most bytes the text could decode to: 44 characters allow 36, and a key
    // needs 32. No characters are skipped, and end must reach the end of the text, so inner spaces
    // or trailing junk give an empty result.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return {};
    }
    out.resize(length);
    return out;
}

bool ParseSignatureFile(std::string_view text, PackageSignature& out, std::string& error) {
    if (text.size() > kSignatureFileLimit) {
        error = "longer than a signature file";
        return false;
    }
    std::vector<std::string_view> lines;
    // Splits on newlines, trims each line and drops blank ones, so blank lines anywhere and a
    // missing final newline are accepted.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The header must be the first non-blank line and must match exactly once trimmed.
    if (lines.empty() || lines.front() != kSignatureHeader) {
        error = "no signature header";
        return false;
    }
    PackageSignature parsed;
    bool have_key = false, have_size = false, have_signature = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "a line without a name";
            return false;
        }
        const std::string_view name = Trimmed(line.substr(0, colon));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        // seen points at the flag for this line's name. The flag is tested only after the value
        // has parsed, so a repeated line with a bad value reports the value's error instead of the
        // repetition.
        bool* seen = nullptr;
        if (name == "key") {
            seen = &have_key;
            parsed.public_key = KeyFromBase64(value);
            if (parsed.public_key.size() != crypto_sign_PUBLICKEYBYTES) {
                error = "the key is not an Ed25519 public key";
                return false;
            }
        } else if (name == "size") {
            seen = &have_size;
            // from_chars into an unsigned value takes only decimal digits, with no sign or spaces,
            // and the whole value must be used. "12abc", "-1" and a number past 64 bits all fail.
            const auto [end, code] =
                std::from_chars(value.data(), value.data() + value.size(), parsed.size);
            if (code != std::errc() || end != value.data() + value.size() || value.empty()) {
                error = "the size is not a number";
                return false;
            }
        } else if (name == "signature") {
            seen = &have_signature;
            parsed.signature = KeyFromBase64(value);
            if (parsed.signature.size() != crypto_sign_BYTES) {
                error = "the signature is not an Ed25519 signature";
                return false;
            }
        } else {
            error = "an unknown line";
            return false;
        }
        if (*seen) {
            error = "a line given twice";
            return false;
        }
        *seen = true;
    }
    if (!have_key || !have_size || !have_signature) {
        error = "a line is missing";
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Writes the same four lines the parser expects, so its output parses back to the same key, size
// and signature.
std::string FormatSignatureFile(const PackageSignature& signature) {
    return std::string(kSignatureHeader) + "\nkey: " + KeyToBase64(signature.public_key) +
           "\nsize: " + std::to_string(signature.size) +
           "\nsignature: " + KeyToBase64(signature.signature) + "\n";
}

PackageStatus VerifyPackageFile(platform::FileHandle& archive, const PackageSignature& signature,
                                std::string_view expected_key_base64,
                                const PercentCallback& progress, std::stop_token stop) {
    // Refuses before reading any byte: first a missing or unusable expected key, then a signature
    // made by another key, then a signature of the wrong length.
    const std::string key = KeyFromBase64(expected_key_base64);
    if (!SodiumReady() || key.size() != crypto_sign_PUBLICKEYBYTES) {
        return PackageFailure(kPackageNoKey);
    }
    if (signature.public_key != key) return PackageFailure(kPackageOtherKey);
    if (signature.signature.size() != crypto_sign_BYTES) {
        return PackageFailure(kPackageSignatureInvalid);
    }
    crypto_sign_state state;
    crypto_sign_init(&state);
    std::vector<unsigned char> block(kBlock);
    std::uint64_t total = 0;
    // Starting at -1 makes the first computed percentage always reported. After that, progress is
    // called only when the whole percent changes.
    int reported = -1;
    for (;;) {
        // A stop is noticed between blocks, so at most one more block is read after it is
        // requested.
        if (stop.stop_requested()) return PackageFailure(kPackageStopped);
        const long long n = archive.Read(block.data(), block.size());
        if (n < 0) return PackageFailure(kPackageDamaged);
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Past the signed size the file cannot match; no need to read on.
        if (total > signature.size) return PackageFailure(kPackageSignatureInvalid);
        crypto_sign_update(&state, block.data(), static_cast<unsigned long long>(n));
        if (progress && signature.size > 0) {
            // For example, a signed size of 1,000,000 and 262,144 bytes read so far gives 26.
            const int percent = static_cast<int>(total * 100 / signature.size);
            if (percent != reported) progress(reported = percent);
        }
    }
    if (total < signature.size) return PackageFailure(kPackageTruncated);
    std::string detached = signature.signature;
    if (crypto_sign_final_verify(&state, reinterpret_cast<unsigned char*>(detached.data()),
                                 Bytes(key)) != 0) {
        return PackageFailure(kPackageSignatureInvalid);
    }
    return {};
}

bool SignPackageFile(platform::FileHandle& archive, std::string_view secret_key,
                     PackageSignature& out) {
    // The secret key must be libsodium's 64-byte form; anything else is refused before any byte is
    // read.
    if (!SodiumReady() || secret_key.size() != crypto_sign_SECRETKEYBYTES) return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    std::vector<unsigned char> block(kBlock);
    std::uint64_t total = 0;
    // Reads to the end with no size limit; a read error gives false and leaves out untouched.
    for (;;) {
        const long long n = archive.Read(block.data(), block.size());
        if (n < 0) return false;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        crypto_sign_update(&state, block.data(), static_cast<unsigned long long>(n));
    }
    unsigned char signature[crypto_sign_BYTES];
    if (crypto_sign_final_create(&state, signature, nullptr, Bytes(secret_key)) != 0) return false;
    out.signature.assign(reinterpret_cast<const char*>(signature), sizeof(signature));
    // The public half of a libsodium secret key is its second 32 bytes.
    out.public_key = std::string(secret_key.substr(crypto_sign_SEEDBYTES));
    // The byte count goes into the signature so that verification can tell a cut download from a
    // forged one.
    out.size = total;
    return true;
}

// Leaves both strings as they were when libsodium cannot start. Otherwise it fills them with a
// fresh random pair.
void MakeSigningKeyPair(std::string& public_key, std::string& secret_key) {
    if (!SodiumReady()) return;
    public_key.assign(crypto_sign_PUBLICKEYBYTES, '\0');
    secret_key.assign(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                        reinterpret_cast<unsigned char*>(secret_key.data()));
}

}  // namespace orvane::function
