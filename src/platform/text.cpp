#include "platform/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvane::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one UTF-8 character at `pos`. `length` receives the bytes used: a
// whole character, or for malformed input its maximal valid prefix (at least
// one byte), which then stands for one U+FFFD. This is the substitution
// practice Unicode recommends, so every decoder in the program agrees on how
// many replacement characters a damaged text produces.
char32_t DecodeUtf8(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        length = 1;
        return kReplacement;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    length = i;
    return i == need + 1 ? cp : kReplacement;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Bytes of the GBK character at `pos`: two for a lead byte with a valid trail
// byte, else one (an ASCII byte, or a damaged byte that stands alone).
std::size_t GbkCharLength(std::string_view s, std::size_t pos) {
    if (IsGbkLead(static_cast<unsigned char>(s[pos])) && pos + 1 < s.size() &&
        IsGbkTrail(static_cast<unsigned char>(s[pos + 1]))) {
        return 2;
    }
    return 1;
}

// One iconv descriptor per thread and direction: a descriptor keeps shift
// state, so it must not be shared between threads, and opening one per call
// costs more than most of the texts we convert.
class Converter {
  public:
    Converter(const char* to, const char* to_alias, const char* from, const char* from_alias) {
        cd_ = iconv_open(to, from);
        if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open(to_alias, from_alias);
    }
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in`; a character that cannot be converted becomes '?' and
    // `skip(in, pos)` says how many source bytes that character spans.
    template <typename Skip>
    std::string Run(std::string_view in, Skip skip) {
        std::string out;
        if (!ok()) {
            // Without the converter nothing can be said about the bytes;
            // keep ASCII and mark the rest, character by character.
            for (std::size_t pos = 0; pos < in.size();) {
                const auto c = static_cast<unsigned char>(in[pos]);
                if (c < 0x80) {
                    out.push_back(static_cast<char>(c));
                    ++pos;
                } else {
                    out.push_back('?');
                    pos += skip(in, pos);
                }
            }
            return out;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.resize(in.size() * 2 + 16);
        std::size_t used = 0;
        std::size_t pos = 0;
        while (pos < in.size()) {
            char* src = const_cast<char*>(in.data() + pos);
            std::size_t src_left = in.size() - pos;
            char* dst = out.data() + used;
            std::size_t dst_left = out.size() - used;
            const std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
            pos = static_cast<std::size_t>(src - in.data());
            used = static_cast<std::size_t>(dst - out.data());
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ (unmappable or damaged) or EINVAL (cut short at the
            // end): one '?' for the character, then go on after it.
            if (used == out.size()) out.resize(out.size() * 2);
            out[used++] = '?';
            pos += errno == EINVAL ? in.size() - pos : skip(in, pos);
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[pos]);
        if (c < 0x80) {
            out.push_back(c);
            ++pos;
            continue;
        }
        std::size_t length;
        const char32_t cp = DecodeUtf8(utf8, pos, length);
        pos += length;
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                cp =
                    0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (utf16[i + 1] - 0xDC00));
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string SystemToUtf8(std::string_view text) { return std::string(text); }
std::string Utf8ToSystem(std::string_view text) { return std::string(text); }
std::u16string SystemToUtf16(std::string_view text) { return Utf8ToUtf16(text); }
std::string Utf16ToSystem(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string Utf8ToGbk(std::string_view utf8) {
    thread_local Converter converter("GBK", "CP936", "UTF-8", "UTF-8");
    return converter.Run(utf8, [](std::string_view s, std::size_t pos) {
        std::size_t length;
        DecodeUtf8(s, pos, length);
        return length;
    });
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local Converter converter("UTF-8", "UTF-8", "GBK", "CP936");
    return converter.Run(gbk, GbkCharLength);
}

bool IsValidGbk(std::string_view gbk) {
    // Shape first: ASCII (and 0x80, the euro sign of the code page, which
    // our own encoder writes), or a lead byte with its trail byte.
    for (std::size_t pos = 0; pos < gbk.size();) {
        const auto c = static_cast<unsigned char>(gbk[pos]);
        if (c <= 0x80) {
            ++pos;
        } else if (GbkCharLength(gbk, pos) == 2) {
            pos += 2;
        } else {
            return false;
        }
    }
    // Then what the converter knows: well-shaped pairs that name nothing.
    thread_local Converter converter("UTF-8", "UTF-8", "GBK", "CP936");
    bool valid = true;
    converter.Run(gbk, [&valid](std::string_view s, std::size_t pos) {
        valid = false;
        return GbkCharLength(s, pos);
    });
    // Without a converter nothing but ASCII can be vouched for.
    if (!converter.ok()) {
        return std::all_of(gbk.begin(), gbk.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    return valid;
}

std::string_view CutUtf8(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return utf8;
    // Find where the character that covers byte max_bytes begins.
    std::size_t start = max_bytes;
    for (int back = 0;
         back < 3 && start > 0 && IsContinuation(static_cast<unsigned char>(utf8[start])); ++back) {
        --start;
    }
    if (start == max_bytes || IsContinuation(static_cast<unsigned char>(utf8[start]))) {
        // A character begins at the cut, or only stray continuation bytes
        // (each its own unit) lie before it.
        return utf8.substr(0, max_bytes);
    }
    std::size_t length;
    DecodeUtf8(utf8, start, length);
    return utf8.substr(0, start + length <= max_bytes ? max_bytes : start);
}

std::string_view CutGbk(std::string_view gbk, std::size_t max_bytes) {
    if (gbk.size() <= max_bytes) return gbk;
    // Trail bytes overlap ASCII and lead bytes, so only a walk from the
    // start knows where characters begin.
    std::size_t pos = 0;
    while (pos < max_bytes) {
        const std::size_t length = GbkCharLength(gbk, pos);
        if (pos + length > max_bytes) break;
        pos += length;
    }
    return gbk.substr(0, pos);
}

}  // namespace orvane::platform
