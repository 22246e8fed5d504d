// Base64 (standard alphabet, "=" padding) on raw buffers, with an optional
// 32-byte XOR pad folded into the same pass: the cipher XORs Base64 text with
// an MD5 hex digest, and doing both in one sweep saves a copy of the text.
//
// The pad is applied by position: byte k of the encoded text (what Encode
// writes, what Decode reads) is XORed with pad[k % 32]. Pass nullptr for none.
#pragma once

#include <cstddef>

namespace orvane::base64 {

inline constexpr std::size_t kPadLength = 32;

// Length of the encoding of n bytes.
constexpr std::size_t EncodedSize(std::size_t n) { return (n + 2) / 3 * 4; }
// Room a decoder needs for n characters.
constexpr std::size_t DecodedMaxSize(std::size_t n) { return n / 4 * 3 + 2; }

// Writes exactly EncodedSize(n) characters.
void Encode(const unsigned char* in, std::size_t n, char* out, const char* pad);
// Decodes up to the first "=" or other character outside the alphabet; a
// final group of two or three characters yields one or two bytes, a lone
// character nothing. out must hold DecodedMaxSize(n) bytes; it may also be
// the input itself, since decoding never writes ahead of where it reads.
// Returns the count written.
std::size_t Decode(const char* in, std::size_t n, unsigned char* out, const char* pad);

// The portable reference paths and the vector paths behind Encode/Decode,
// exposed so that tests can hold one against the other.
void EncodeScalar(const unsigned char* in, std::size_t n, char* out, const char* pad);
std::size_t DecodeScalar(const char* in, std::size_t n, unsigned char* out, const char* pad);
bool Avx2Available();
// Only when Avx2Available().
void EncodeAvx2(const unsigned char* in, std::size_t n, char* out, const char* pad);
std::size_t DecodeAvx2(const char* in, std::size_t n, unsigned char* out, const char* pad);

}  // namespace orvane::base64
