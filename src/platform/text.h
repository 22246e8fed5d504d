// Text conversions between the encodings the product meets.
//
// The 8-bit "system code page" of this build is UTF-8, so conversions between
// it and UTF-8 are identities. UTF-16 is used at the toolkit boundary; GBK
// only where a wire format itself is GBK (the monitor link record).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::platform {

// UTF-8 <-> UTF-16. Malformed input sequences become U+FFFD; lone
// surrogates in UTF-16 input become U+FFFD as well.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// System code page <-> UTF-8 (identities here) and <-> UTF-16.
std::string SystemToUtf8(std::string_view text);
std::string Utf8ToSystem(std::string_view text);
std::u16string SystemToUtf16(std::string_view text);
std::string Utf16ToSystem(std::u16string_view text);

// UTF-8 <-> GBK (code page 936) through iconv. A character GBK cannot hold
// becomes "?"; an invalid GBK byte sequence becomes "?" in the UTF-8 result.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);
// True when every byte sequence is a GBK character (ASCII included).
bool IsValidGbk(std::string_view gbk);

// Longest prefix of at most max_bytes bytes that does not end inside a
// multi-byte character.
std::string_view CutUtf8(std::string_view utf8, std::size_t max_bytes);
std::string_view CutGbk(std::string_view gbk, std::size_t max_bytes);

}  // namespace orvane::platform
