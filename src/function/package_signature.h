// Detached signatures of update packages: Ed25519ph (libsodium's multi-part
// Ed25519, which hashes the message with SHA-512 as it streams, so a large
// archive is never held in memory) over every byte of the archive.
//
// The signature lies beside the archive as "<archive>.sig", a short text:
//
//   orvane package signature
//   key: <Base64 of the 32-byte public key that made it>
//   size: <the archive's size in bytes, decimal>
//   signature: <Base64 of the 64-byte signature>
//
// Only the signature itself is checked against the deployment's key; the key
// and size lines let a refusal say why (another publisher, a cut download).
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "function/package_status.h"

namespace orvane::platform {
class FileHandle;
}

namespace orvane::function {

inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kSignatureHeader = "orvane package signature";
// A signature file is a few hundred bytes; anything much longer is not one.
inline constexpr std::size_t kSignatureFileLimit = 4096;

struct PackageSignature {
    std::string public_key;  // 32 raw bytes
    std::uint64_t size = 0;
    std::string signature;  // 64 raw bytes
};

// "<archive>.sig".
std::string SignaturePathFor(const std::string& archive);

// False with a reason when the text is not a signature file.
bool ParseSignatureFile(std::string_view text, PackageSignature& out, std::string& error);
std::string FormatSignatureFile(const PackageSignature& signature);

// Base64 (standard alphabet, padded) of raw bytes, and back: strict, so a
// key with a stray character is no key. Empty on failure.
std::string KeyToBase64(std::string_view raw);
std::string KeyFromBase64(std::string_view text);

// Called with the percentage of the bytes read so far.
using PercentCallback = std::function<void(int percent)>;

// Reads the file from where it stands to its end through Ed25519ph and checks
// the signature with the expected public key (Base64). The file must hold
// exactly the signed size. Codes: kPackageNoKey, kPackageOtherKey,
// kPackageTruncated, kPackageSignatureInvalid, kPackageDamaged (a read
// error), kPackageStopped.
PackageStatus VerifyPackageFile(platform::FileHandle& archive, const PackageSignature& signature,
                                std::string_view expected_key_base64,
                                const PercentCallback& progress = {}, std::stop_token stop = {});

// Signs the file from where it stands to its end with a 64-byte Ed25519
// secret key (libsodium's form: seed followed by public key). False when the
// key is not one or the file cannot be read.
bool SignPackageFile(platform::FileHandle& archive, std::string_view secret_key,
                     PackageSignature& out);

// A new key pair: 32-byte public key and 64-byte secret key.
void MakeSigningKeyPair(std::string& public_key, std::string& secret_key);

}  // namespace orvane::function
