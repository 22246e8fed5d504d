#include "core/base64.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANE_BASE64_X86 1
#endif

namespace orvane::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Set in every decode table entry of a character outside the alphabet, above
// the 24 data bits, so that one test per group of four finds any of them.
constexpr std::uint32_t kInvalid = 0x80000000u;

struct Tables {
    // Two characters for each 12-bit value: a group of three bytes is two
    // lookups instead of four.
    char pairs[4096][2];
    // decode[k][c] = value of c already shifted to its place in the group.
    std::uint32_t decode[4][256];
    signed char value[256];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int v = 0; v < 4096; ++v) {
        t.pairs[v][0] = kAlphabet[v >> 6];
        t.pairs[v][1] = kAlphabet[v & 63];
    }
    for (int c = 0; c < 256; ++c) {
        t.value[c] = -1;
        for (auto& table : t.decode) table[c] = kInvalid;
    }
    for (int v = 0; v < 64; ++v) {
        const auto c = static_cast<unsigned char>(kAlphabet[v]);
        t.value[c] = static_cast<signed char>(v);
        t.decode[0][c] = static_cast<std::uint32_t>(v) << 18;
        t.decode[1][c] = static_cast<std::uint32_t>(v) << 12;
        t.decode[2][c] = static_cast<std::uint32_t>(v) << 6;
        t.decode[3][c] = static_cast<std::uint32_t>(v);
    }
    return t;
}

constexpr Tables kTables = MakeTables();

// The pad as eight 4-byte words: every group of four characters starts at a
// multiple of 4, so it meets exactly one word.
struct PadWords {
    std::uint32_t w[8] = {};
};

PadWords LoadPad(const char* pad) {
    PadWords words;
    if (pad != nullptr) std::memcpy(words.w, pad, kPadLength);
    return words;
}

unsigned char PadByte(const char* pad, std::size_t position) {
    return pad != nullptr ? static_cast<unsigned char>(pad[position % kPadLength]) : 0;
}

void PutGroup(char* out, std::size_t o, const char (&group)[4], const PadWords& pad) {
    std::uint32_t word;
    std::memcpy(&word, group, 4);
    word ^= pad.w[(o / 4) % 8];
    std::memcpy(out + o, &word, 4);
}

// Encodes from input offset i (a multiple of 3) to the end.
void EncodeFrom(const unsigned char* in, std::size_t n, char* out, const char* pad, std::size_t i) {
    const PadWords words = LoadPad(pad);
    std::size_t o = i / 3 * 4;
    char group[4];
    for (; n - i >= 3; i += 3, o += 4) {
        const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 |
                                static_cast<std::uint32_t>(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(group, kTables.pairs[v >> 12], 2);
        std::memcpy(group + 2, kTables.pairs[v & 0xfff], 2);
        PutGroup(out, o, group, words);
    }
    const std::size_t rest = n - i;
    if (rest == 0) return;
    const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 |
                            (rest == 2 ? static_cast<std::uint32_t>(in[i + 1]) << 8 : 0);
    group[0] = kAlphabet[v >> 18];
    group[1] = kAlphabet[(v >> 12) & 63];
    group[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    group[3] = '=';
    PutGroup(out, o, group, words);
}

// Decodes from input offset i (a multiple of 4) until the stop or the end.
std::size_t DecodeFrom(const char* in, std::size_t n, unsigned char* out, const char* pad,
                       std::size_t i) {
    const PadWords words = LoadPad(pad);
    std::size_t o = i / 4 * 3;
    for (; n - i >= 4; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, in + i, 4);
        word ^= words.w[(i / 4) % 8];
        unsigned char c[4];
        std::memcpy(c, &word, 4);
        const std::uint32_t x = kTables.decode[0][c[0]] | kTables.decode[1][c[1]] |
                                kTables.decode[2][c[2]] | kTables.decode[3][c[3]];
        if (x & kInvalid) break;
        out[o] = static_cast<unsigned char>(x >> 16);
        out[o + 1] = static_cast<unsigned char>(x >> 8);
        out[o + 2] = static_cast<unsigned char>(x);
        o += 3;
    }
    // What is left is a short final group, or a group that holds the stop.
    std::uint32_t acc = 0;
    int count = 0;
    for (; i < n; ++i) {
        const int v = kTables.value[static_cast<unsigned char>(in[i]) ^ PadByte(pad, i)];
        if (v < 0) break;
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out[o++] = static_cast<unsigned char>(acc >> 16);
            out[o++] = static_cast<unsigned char>(acc >> 8);
            out[o++] = static_cast<unsigned char>(acc);
            acc = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out[o++] = static_cast<unsigned char>(acc >> 4);
    } else if (count == 3) {
        out[o++] = static_cast<unsigned char>(acc >> 10);
        out[o++] = static_cast<unsigned char>(acc >> 2);
    }
    return o;
}

}  // namespace

void EncodeScalar(const unsigned char* in, std::size_t n, char* out, const char* pad) {
    EncodeFrom(in, n, out, pad, 0);
}

std::size_t DecodeScalar(const char* in, std::size_t n, unsigned char* out, const char* pad) {
    return DecodeFrom(in, n, out, pad, 0);
}

#if defined(ORVANE_BASE64_X86)

bool Avx2Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// 24 bytes become 32 characters per step.
__attribute__((target("avx2"))) void EncodeAvx2(const unsigned char* in, std::size_t n, char* out,
                                                const char* pad) {
    const __m256i pad_vector = pad != nullptr
                                   ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad))
                                   : _mm256_setzero_si256();
    // Bytes 0..11 to the low lane, 12..23 to the high lane.
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    // Each 32-bit word gets the bytes [b1, b0, b2, b1] of its three.
    const __m256i gather = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                            2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Index -> character: a per-range offset picked by a small lookup.
    const __m256i offsets =
        _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    char* o = out;
    // Each step reads 32 bytes but uses 24, so it stops while 32 remain.
    for (; n - i >= 32; i += 24, o += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        v = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), gather);
        // Move the four 6-bit fields of each word into its four bytes.
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                              _mm256_set1_epi32(0x01000010));
        const __m256i indices = _mm256_or_si256(ac, bd);
        __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        __m256i text = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), indices);
        text = _mm256_xor_si256(text, pad_vector);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), text);
    }
    EncodeFrom(in, n, out, pad, i);
}

// 32 characters become 24 bytes per step; a block with any character outside
// the alphabet is left to the scalar path, which finds the stop.
__attribute__((target("avx2"))) std::size_t DecodeAvx2(const char* in, std::size_t n,
                                                       unsigned char* out, const char* pad) {
    const __m256i pad_vector = pad != nullptr
                                   ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pad))
                                   : _mm256_setzero_si256();
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    // A character is valid when the bit of its high nibble's class is not set
    // in the entry of its low nibble.
    const __m256i classes_by_low =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                         0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i class_of_high =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Character -> value offset by high nibble; '/' borrows entry 1.
    const __m256i shifts =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    unsigned char* o = out;
    for (; n - i >= 32; i += 32, o += 24) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        v = _mm256_xor_si256(v, pad_vector);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
        const __m256i low = _mm256_and_si256(v, nibble);
        const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(classes_by_low, low),
                                             _mm256_shuffle_epi8(class_of_high, high));
        if (!_mm256_testz_si256(bad, bad)) break;
        const __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
        const __m256i values =
            _mm256_add_epi8(v, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(slash, high)));
        // Four 6-bit values -> one 24-bit number per word, then three bytes
        // per word in order, then the two lanes' 12 bytes side by side.
        __m256i words = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        words = _mm256_madd_epi16(words, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
    }
    return DecodeFrom(in, n, out, pad, i);
}

#else

bool Avx2Available() { return false; }

void EncodeAvx2(const unsigned char* in, std::size_t n, char* out, const char* pad) {
    EncodeScalar(in, n, out, pad);
}

std::size_t DecodeAvx2(const char* in, std::size_t n, unsigned char* out, const char* pad) {
    return DecodeScalar(in, n, out, pad);
}

#endif

void Encode(const unsigned char* in, std::size_t n, char* out, const char* pad) {
    if (Avx2Available()) {
        EncodeAvx2(in, n, out, pad);
    } else {
        EncodeScalar(in, n, out, pad);
    }
}

std::size_t Decode(const char* in, std::size_t n, unsigned char* out, const char* pad) {
    return Avx2Available() ? DecodeAvx2(in, n, out, pad) : DecodeScalar(in, n, out, pad);
}

}  // namespace orvane::base64
