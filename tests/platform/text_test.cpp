/*
 * Pins the behaviour of the text conversion helpers: UTF-8 to and from UTF-16, the system code
 * page, GBK in both directions with a GBK validity check, and cutting UTF-8 or GBK bytes to a byte
 * limit without splitting a character. Table-driven suites fix the exact replacement output for
 * malformed input. Exhaustive inputs and long inputs check round trips, and the cut limits are
 * checked at every position. One test runs GBK conversions on four threads at once to catch
 * interference between concurrent calls.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

// The replacement character that the UTF-8 decoder puts out for each broken piece of input.
constexpr char16_t kFffd = 0xFFFD;

struct Utf8Case {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

// In the standard UTF-8 rules a lead of E0 needs a second byte in A0..BF, and F4 needs one in
// 80..8F. So in "overlong three" the 80 breaks the sequence after E0, and each later continuation
// byte is stray, giving three U+FFFD. In "above 10FFFF" the same happens to all four bytes.
TEST_P(Utf8ToUtf16Test, Decodes) {
    EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16) << GetParam().label;
}

// Malformed input: one U+FFFD per maximal invalid prefix, and the byte that
// broke a sequence starts over.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    ::testing::Values(
        Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "abc\x7F", u"abc\x7F"},
        Utf8Case{"chinese", "中文", u"中文"},
        Utf8Case{"four bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"highest", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        Utf8Case{"two byte edges", "\xC2\x80\xDF\xBF", u"\x0080\x07FF"},
        Utf8Case{"three byte edges", "\xE0\xA0\x80\xEF\xBF\xBF", u"\x0800\xFFFF"},
        Utf8Case{"stray continuation", "a\x80z", std::u16string{u'a', kFffd, u'z'}},
        Utf8Case{"truncated at end", "a\xE4\xB8", std::u16string{u'a', kFffd}},
        Utf8Case{"truncated before ascii", "\xE4\xB8Z", std::u16string{kFffd, u'Z'}},
        Utf8Case{"truncated before lead", "\xE4\xE4\xB8\xAD", std::u16string{kFffd, u'中'}},
        Utf8Case{"overlong slash", "\xC0\xAF", std::u16string{kFffd, kFffd}},
        Utf8Case{"overlong three", "\xE0\x80\xAF", std::u16string{kFffd, kFffd, kFffd}},
        Utf8Case{"encoded surrogate", "\xED\xA0\x80", std::u16string{kFffd, kFffd, kFffd}},
        Utf8Case{"above 10FFFF", "\xF4\x90\x80\x80", std::u16string(4, kFffd)},
        Utf8Case{"invalid bytes", "\xFE\xFF", std::u16string{kFffd, kFffd}},
        Utf8Case{"four bytes cut", "\xF0\x9F\x98!", std::u16string{kFffd, u'!'}}));

struct Utf16Case {
    const char* label;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.label; }

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, Encodes) {
    EXPECT_EQ(Utf16ToUtf8(GetParam().utf16), GetParam().utf8) << GetParam().label;
}

// Each unpaired surrogate becomes one U+FFFD, encoded as EF BF BD, whether it is a lone high, a
// lone low, or a low that comes before a high. A NUL inside the string is converted like any other
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    ::testing::Values(Utf16Case{"empty", u"", ""}, Utf16Case{"mixed", u"a中😀", "a中😀"},
                      Utf16Case{"lone high at end", u"a\xD83D", "a\xEF\xBF\xBD"},
                      Utf16Case{"lone high before ascii", u"\xD83Dx", "\xEF\xBF\xBDx"},
                      Utf16Case{"lone low", u"\xDE00", "\xEF\xBF\xBD"},
                      Utf16Case{"pair reversed", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      Utf16Case{"nul kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)}));

// Builds every Unicode scalar value in order as UTF-16, leaving out the surrogate range itself. It
// then checks the exact UTF-8 length and that decoding gives back the input unchanged.
TEST(TextTest, EveryCodePointSurvivesBothDirections) {
    std::u16string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp >= 0x10000) {
            // A supplementary code point splits into a high surrogate made from the upper ten bits
            // of cp-0x10000 and a low surrogate made from the lower ten. For U+1F600, 0xF600>>10
            // is 0x3D, giving 0xD83D, and 0xF600&0x3FF is 0x200, giving 0xDE00, which matches the
            // "four bytes" case.
            all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            all.push_back(static_cast<char16_t>(cp));
        }
    }
    const std::string utf8 = Utf16ToUtf8(all);
    // 128 one-byte, 1920 two-byte, 61440 three-byte, 1048576 four-byte.
    EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
    EXPECT_EQ(Utf8ToUtf16(utf8), all);
}

TEST(TextTest, SystemCodePageIsUtf8) {
    // Mixes Chinese text with a byte that is not valid UTF-8. Both come through unchanged, so the
    // system conversions treat the code page as UTF-8 and do not replace anything.
    const std::string text = "pellix游戏加速器 \xFF";
    EXPECT_EQ(SystemToUtf8(text), text);
    EXPECT_EQ(Utf8ToSystem(text), text);
    EXPECT_EQ(SystemToUtf16("游戏"), u"游戏");
    EXPECT_EQ(Utf16ToSystem(u"游戏"), "游戏");
}

struct GbkCase {
    const char* label;
    std::string utf8;
    std::string gbk;
};

void PrintTo(const GbkCase& c, std::ostream* os) { *os << c.label; }

class Utf8ToGbkTest : public ::testing::TestWithParam<GbkCase> {};

TEST_P(Utf8ToGbkTest, Encodes) {
    EXPECT_EQ(Utf8ToGbk(GetParam().utf8), GetParam().gbk) << GetParam().label;
}

// A character that GBK lacks becomes a single '?', and so does each broken UTF-8 sequence. After a
// truncated sequence, the byte that broke it is converted afresh, as in "a\xE4\xB8Z" becoming
// "a?Z".
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToGbkTest,
                         ::testing::Values(GbkCase{"empty", "", ""},
                                           GbkCase{"ascii", "node 1", "node 1"},
                                           GbkCase{"chinese", "中文", "\xD6\xD0\xCE\xC4"},
                                           GbkCase{"euro", "€", "\x80"},
                                           GbkCase{"latin with tone", "ā", "\xA8\xA1"},
                                           GbkCase{"emoji not in GBK", "a😀b", "a?b"},
                                           GbkCase{"hangul not in GBK", "한中", "?\xD6\xD0"},
                                           GbkCase{"two unmappable", "😀😀", "??"},
                                           GbkCase{"broken utf8 inside", "a\xE4\xB8Z", "a?Z"},
                                           GbkCase{"broken utf8 at end", "中\xE4\xB8", "\xD6\xD0?"},
                                           GbkCase{"stray byte", "\xFF中", "?\xD6\xD0"}));

class GbkToUtf8Test : public ::testing::TestWithParam<GbkCase> {};

TEST_P(GbkToUtf8Test, Decodes) {
    EXPECT_EQ(GbkToUtf8(GetParam().gbk), GetParam().utf8) << GetParam().label;
}

// An invalid lead byte becomes '?' and the byte after it is read again on its own, so an ASCII
// byte there is kept. A valid lead that ends the input also becomes '?'. A pair whose second byte
// falls in the ASCII range still decodes as one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, GbkToUtf8Test,
    ::testing::Values(GbkCase{"empty", "", ""}, GbkCase{"chinese", "中文", "\xD6\xD0\xCE\xC4"},
                      GbkCase{"trail byte in ascii range", "丂", "\x81\x40"},
                      GbkCase{"invalid lead keeps next ascii", "?A", "\xFF\x41"},
                      GbkCase{"lead with non-trail keeps it", "?0", "\x81\x30"},
                      GbkCase{"lone lead at end", "A?", "A\xD6"},
                      GbkCase{"invalid then text", "??中", "\xFF\xFF\xD6\xD0"},
                      GbkCase{"euro", "€", "\x80"}));

// Empty text and plain ASCII count as valid. A lead byte with a missing or unsuitable trail does
// not, and neither does a byte that cannot start a character.
TEST(GbkCheckTest, TellsGbkFromAnythingElse) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII", true},
        {Utf8ToGbk("英雄竞技(亚服)"), true},
        {"\x81", false},          // a lead byte at the end
        {"\x81\x20", false},      // a lead byte without its trail
        {"\xFF\xFF", false},      // no lead byte
        {Utf8ToGbk("€"), true},   // the euro sign, one byte of its own
        {"\x80\x81", false},     // the euro sign, then a lead byte without its trail
        {"A\xB0\xA1Z", true},     // 啊 between letters
    };
    for (const Case& c : cases) {
        // Prints the raw bytes of a failing case, since most of these strings are not readable
        // text.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(IsValidGbk(c.text), c.valid);
    }
}

TEST(TextTest, GbkRoundTripOfLongMixedText) {
    std::string utf8;
    // Five thousand repeats of Chinese, ASCII digits and full-width punctuation, all of which GBK
    // can encode. So no '?' may appear, and the round trip must be exact.
    for (int i = 0; i < 5000; ++i) utf8 += "加速 node-" + std::to_string(i) + " 节点；";
    const std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk.find('?'), std::string::npos);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(TextTest, GbkConversionsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Each thread writes only its own counter, so the vector needs no lock; joining before the
    // check makes the counts visible.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string utf8 = "线程" + std::to_string(t) + "：游戏加速器😀";
            // The emoji has no GBK form, so it comes back from the round trip as '?'.
            const std::string expected_back = "线程" + std::to_string(t) + "：游戏加速器?";
            for (int i = 0; i < 2000; ++i) {
                if (GbkToUtf8(Utf8ToGbk(utf8)) != expected_back) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// text is cut to at most max bytes, and expected is the prefix that should remain.
struct CutCase {
    const char* label;
    std::string text;
    std::size_t max;
    std::string expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class CutUtf8Test : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutUtf8Test, Cuts) {
    EXPECT_EQ(std::string(CutUtf8(GetParam().text, GetParam().max)), GetParam().expected)
        << GetParam().label;
}

// A cut never keeps part of a sequence that is still valid up to the limit, but bytes that never
// formed a character count one by one. Stray continuation bytes are cut anywhere, and a lead that
// was already broken before the limit stays. A lead whose continuation bytes run up to the limit
// is dropped, even when the text ends before the character would.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutUtf8Test,
    ::testing::Values(CutCase{"fits", "中文", 6, "中文"}, CutCase{"larger limit", "ab", 10, "ab"},
                      CutCase{"zero", "abc", 0, ""}, CutCase{"on boundary", "中文", 3, "中"},
                      CutCase{"inside second", "中文", 5, "中"},
                      CutCase{"inside first", "中文", 2, ""}, CutCase{"after ascii", "a中", 3, "a"},
                      CutCase{"inside four-byte", "x😀", 4, "x"},
                      CutCase{"stray continuations", "\x80\x80\x80\x80\x80", 2, "\x80\x80"},
                      CutCase{"broken lead before cut", "a\xE4\xB8Zb", 3, "a\xE4\xB8"},
                      CutCase{"truncated lead at cut", "ab\xE4\xB8", 3, "ab"}));

class CutGbkTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutGbkTest, Cuts) {
    EXPECT_EQ(std::string(CutGbk(GetParam().text, GetParam().max)), GetParam().expected)
        << GetParam().label;
}

// GBK trail bytes can look like ASCII or like lead bytes, so the byte at the limit cannot be
// judged alone, and bytes must be paired from the start. In "lead-like trail even" five such bytes
// give two full pairs. A lone invalid byte counts as one byte and may be kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutGbkTest,
    ::testing::Values(CutCase{"fits", "\xD6\xD0\xCE\xC4", 4, "\xD6\xD0\xCE\xC4"},
                      CutCase{"inside second", "\xD6\xD0\xCE\xC4", 3, "\xD6\xD0"},
                      CutCase{"inside first", "\xD6\xD0", 1, ""},
                      CutCase{"after ascii", "a\xD6\xD0", 2, "a"},
                      // Trail bytes that look like ASCII or like lead bytes.
                      CutCase{"ascii-like trail", "\x81\x40\x81\x40", 3, "\x81\x40"},
                      CutCase{"lead-like trail", "a\xB0\xA1\xB0\xA1", 4, "a\xB0\xA1"},
                      CutCase{"lead-like trail even", "\xB0\xA1\xB0\xA1\xB0", 4,
                              "\xB0\xA1\xB0\xA1"},
                      CutCase{"lone invalid byte", "\xFF\x41", 1, "\xFF"}));

// Tries every limit from 0 to the full length. The cut must fit, may drop at most the one byte of
// a half pair, and must decode without any '?'.
TEST(TextTest, CuttingGbkNeverLeavesHalfACharacter) {
    const std::string gbk = Utf8ToGbk("a加速器b节点c丂");
    for (std::size_t max = 0; max <= gbk.size(); ++max) {
        const std::string cut(CutGbk(gbk, max));
        EXPECT_LE(cut.size(), max);
        EXPECT_GE(cut.size() + 1, max) << "cut more than one partial character at " << max;
        EXPECT_EQ(GbkToUtf8(cut).find('?'), std::string::npos) << "max " << max;
    }
}

}  // namespace
}  // namespace orvane::platform
