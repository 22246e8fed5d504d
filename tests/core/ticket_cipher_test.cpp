/*
 * Tests the byte helpers and the ticket cipher: XorWith, Base64Encode and Base64Decode on fixed
 * cases, the AVX2 Base64 codecs against the scalar ones, and TicketCipher itself.
 * LongTextsMatchWholeTextSteps rebuilds the ticket format from the helpers: Base64 of the Base64
 * text XORed with the MD5 hex of stamp, salt and key, followed by the stamp XORed with the salt
 * and the salt XORed with the key. Decipher reverses this using only the key it holds. A cipher's
 * stamp is fixed when it is created. A new salt is drawn for every Encipher call that does not
 * pass one. Instance takes its key from the deployment file named in the environment.
 */
#include "core/ticket_cipher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/deployment.h"
#include "core/md5.h"

namespace orvane {
namespace {

// 32 characters long; SetKeyReplacesKeyUntilRestored shows that a ten-character key works too.
constexpr const char* kKey = "K3y!for@the#cipher$test%0123456^";
// 13 digits, the same form MakeStamp produces, so the expected ciphertexts below stay fixed.
constexpr const char* kStamp = "1700000600000";
// 13 characters, the same length as a MakeSalt result; passing it to Encipher replaces the random
// salt and makes the output repeatable.
constexpr const char* kSalt = "Salt!With 12y";

// Each int is truncated to a char, which lets byte values above 0x7f be written as numbers instead
// of escapes.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

struct XorCase {
    std::string data;
    std::string pad;
    std::string expected;
};

// The output has the data's length and the pad repeats from its start, e.g. {1,2,3} with pad {1}
// gives {0,3,2}. A pad longer than the data is cut short. An empty pad yields empty output, not a
// copy of the data.
TEST(XorWith, CombinesByteByBytePadRepeating) {
    const XorCase cases[] = {
        {"", "", ""},
        {"abc", "", ""},  // no pad, no output
        {"", "key", ""},
        {Bytes({1, 2, 3}), Bytes({1}), Bytes({0, 3, 2})},
        {Bytes({0xff, 0x00, 0xff, 0x00, 0xff}), Bytes({0x0f, 0xf0}),
         Bytes({0xf0, 0xf0, 0xf0, 0xf0, 0xf0})},
        {Bytes({0x10, 0x20}), Bytes({0x01, 0x02, 0x03, 0x04}), Bytes({0x11, 0x22})},
    };
    // Printing the sizes identifies the failing case, since the byte strings themselves may not
    // print readably.
    for (const XorCase& c : cases) {
        EXPECT_EQ(XorWith(c.data, c.pad), c.expected)
            << c.data.size() << " bytes, pad of " << c.pad.size();
    }
}

struct Base64Case {
    std::string plain;
    std::string encoded;
};

// Each case is also decoded, so the two functions are checked as inverses.
TEST(Base64Encode, MatchesStandardVectors) {
    const Base64Case cases[] = {
        // RFC 4648, section 10.
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The two characters past the letters and digits.
        {Bytes({0xfb, 0xff, 0xbf}), "+/+/"},
        {Bytes({0x00, 0x00, 0x00, 0x00}), "AAAAAA=="},
    };
    // For 0xfb 0xff 0xbf the 6-bit groups are 62, 63, 62, 63, which gives "+/+/".
    for (const Base64Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded);
        EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
    }
}

// Decoding ends at the first "=" or at any character outside the standard alphabet and keeps the
// bytes from the characters before it. A final group of two or three characters still yields one
// or two bytes, while a single leftover character yields none; "Zm=9v" keeps only "Zm", which is
// one byte.
TEST(Base64Decode, StopsAtPaddingOrForeignCharacter) {
    const Base64Case cases[] = {
        {"foob", "Zm9vYg"},           // final group of two, unpadded
        {"fooba", "Zm9vYmE"},         // final group of three, unpadded
        {"foo", "Zm9vY"},             // a lone final character yields nothing
        {"foo", "Zm9v=YmFy"},         // "=" ends the text even mid-way
        {"f", "Zm=9v"},               // ... also inside a group
        {"foo", "Zm9v YmFy"},         // blank
        {"foo", "Zm9v\nYmFy"},        // line end
        {"foo", "Zm9v-_"},            // the URL-safe characters are foreign here
        {"foo", "Zm9v\xc3\xa9YmFy"},  // bytes above 0x7f
        {"foo", std::string("Zm9v\0YmFy", 9)},
        {"", "=Zm9v"},
        {"", "*"},
        {"", ""},
    };
    for (const Base64Case& c : cases) {
        EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
    }
}

// The vector codec must give exactly what the reference codec gives.
class Base64FastPath : public ::testing::Test {
protected:
    // Skipping rather than failing lets the suite pass on processors without AVX2.
    void SetUp() override {
        if (!base64::Avx2Available()) GTEST_SKIP() << "this processor has no AVX2";
    }

    // Bytes come from the fixture's seeded generator, so a failing length repeats from run to run.
    std::string RandomBytes(std::size_t n) {
        std::string out(n, '\0');
        for (char& c : out) c = static_cast<char>(byte_(random_));
        return out;
    }

    // The output is sized by EncodedSize; a non-null pad makes the encoder XOR its text with the
    // repeating pad.
    std::string EncodeWith(bool fast, const std::string& data, const char* pad) {
        std::string out(base64::EncodedSize(data.size()), '\0');
        auto* in = reinterpret_cast<const unsigned char*>(data.data());
        if (fast) {
            base64::EncodeAvx2(in, data.size(), out.data(), pad);
        } else {
            base64::EncodeScalar(in, data.size(), out.data(), pad);
        }
        return out;
    }

    std::string DecodeWith(bool fast, const std::string& text, const char* pad) {
        // Guard bytes past the documented room catch writes beyond it.
        const std::size_t room = base64::DecodedMaxSize(text.size());
        // 0x5a fills the buffer, so any write past the room shows up as a changed guard byte.
        std::string out(room + 8, '\x5a');
        auto* target = reinterpret_cast<unsigned char*>(out.data());
        std::size_t n = fast ? base64::DecodeAvx2(text.data(), text.size(), target, pad)
                             : base64::DecodeScalar(text.data(), text.size(), target, pad);
        EXPECT_EQ(out.substr(room), std::string(8, '\x5a')) << "wrote past the room";
        // The count the decoder returns marks where the output ends; bytes after it are dropped.
        out.resize(n);
        return out;
    }

    // A fixed seed keeps the random inputs identical across runs.
    std::mt19937 random_{20240611};
    std::uniform_int_distribution<int> byte_{0, 255};
};

TEST_F(Base64FastPath, EncodeMatchesReferenceForAllLengths) {
    // 32 bytes, the same length as the digest the cipher uses as its pad.
    const std::string pad = "0123456789abcdef0123456789ABCDEF";
    std::vector<std::size_t> lengths;
    // Every length up to 200 covers every short input and every kind of tail; the longer sizes
    // below cross many blocks and end on each remainder modulo 3.
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {1023u, 1024u, 1025u, 4096u + 17u, 65536u + 2u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        const std::string data = RandomBytes(n);
        EXPECT_EQ(EncodeWith(true, data, nullptr), EncodeWith(false, data, nullptr)) << n;
        EXPECT_EQ(EncodeWith(true, data, pad.data()), EncodeWith(false, data, pad.data())) << n;
    }
}

TEST_F(Base64FastPath, DecodeMatchesReferenceForAllLengths) {
    const std::string pad = "fedcba9876543210FEDCBA9876543210";
    for (std::size_t n = 0; n <= 300; ++n) {
        const std::string data = RandomBytes(n);
        // The scalar encoder's text is the input to both decoders, and each must give back the
        // original bytes.
        const std::string text = EncodeWith(false, data, nullptr);
        EXPECT_EQ(DecodeWith(true, text, nullptr), data) << n;
        EXPECT_EQ(DecodeWith(false, text, nullptr), data) << n;
        // Padded: the text on the wire is Base64 XOR pad.
        const std::string masked = EncodeWith(false, data, pad.data());
        // With a pad, both decoders must unmask each character before decoding it.
        EXPECT_EQ(DecodeWith(true, masked, pad.data()), data) << n;
        EXPECT_EQ(DecodeWith(false, masked, pad.data()), data) << n;
        // Unpadded endings (groups of two or three) decode the same way.
        std::string bare = text;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        // Stripping the "=" characters checks that the fast decoder needs no padding at the end.
        EXPECT_EQ(DecodeWith(true, bare, nullptr), data) << n;
    }
}

// The cipher decodes its inner text in place.
TEST_F(Base64FastPath, DecodesInPlace) {
    const std::string pad = "00112233445566778899aabbccddeeff";
    for (std::size_t n : {0u, 1u, 2u, 3u, 47u, 48u, 100u, 1000u, 4099u}) {
        const std::string data = RandomBytes(n);
        for (bool fast : {false, true}) {
            // Source and target are the same buffer. Each group of four characters yields at most
            // three bytes, so every write lands at or before the characters still to be read.
            std::string buffer = EncodeWith(false, data, pad.data());
            auto* target = reinterpret_cast<unsigned char*>(buffer.data());
            const std::size_t size = buffer.size();
            // The buffer is cut to the decoded count, leaving only the bytes that were written.
            buffer.resize(fast ? base64::DecodeAvx2(buffer.data(), size, target, pad.data())
                               : base64::DecodeScalar(buffer.data(), size, target, pad.data()));
            EXPECT_EQ(buffer, data) << n << (fast ? " fast" : " reference");
        }
    }
}

// 150 random bytes encode to exactly 200 characters with no padding. One foreign character is
// placed at a random position, and both decoders must stop at that same position.
TEST_F(Base64FastPath, DecodeStopsWhereReferenceStops) {
    const std::string pad = "0f1e2d3c4b5a69780f1e2d3c4b5a6978";
    std::uniform_int_distribution<std::size_t> position(0, 199);
    const char foreign[] = {'=', ' ', '\n', '-', '_', '\0', '*', '\x80', '\xff', '.', ':', '@'};
    for (int round = 0; round < 600; ++round) {
        std::string text = EncodeWith(false, RandomBytes(150), nullptr);
        ASSERT_EQ(text.size(), 200u);
        // The round number cycles through the twelve foreign characters, so each one is tried 50
        // times.
        text[position(random_)] = foreign[round % sizeof(foreign)];
        EXPECT_EQ(DecodeWith(true, text, nullptr), DecodeWith(false, text, nullptr)) << text;
        // The stop applies to the unmasked character.
        std::string masked = text;
        // Masking with the pad gives the text as it would travel. Decoding it with the pad must
        // give what the unmasked text gives without one.
        for (std::size_t i = 0; i < masked.size(); ++i) masked[i] ^= pad[i % pad.size()];
        EXPECT_EQ(DecodeWith(true, masked, pad.data()), DecodeWith(false, text, nullptr));
        EXPECT_EQ(DecodeWith(false, masked, pad.data()), DecodeWith(false, text, nullptr));
    }
}

TEST(TicketCipher, MatchesIndependentlyComputedCiphertext) {
    // Expected values from a separate implementation of the same steps
    // (hashlib.md5, base64.b64encode) with this key, stamp and salt.
    const TicketCipher cipher(kKey, kStamp);
    const std::string plain = "{\"id\":\"7\",\"link_name\":\"加速器\"}";
    const std::string expected =
        "BkEpRDkhfQ59CVJeenZ5RQdgBUVuUFZaUTQ0WnxfLggKSSdEBCgbVFkCVl5QZA4LYlZcRBFnWUJYEAECSRhSFV"
        "VHOBs0HEhUERo=";
    // Both directions are checked, so a change that breaks only one of them also fails.
    EXPECT_EQ(cipher.Encipher(plain, kSalt), expected);
    EXPECT_EQ(cipher.Decipher(expected), plain);
    // The empty text is still carried: only stamp and salt.
    EXPECT_EQ(cipher.Encipher("", kSalt), "YlZcRBFnWUJYEAECSRhSFVVHOBs0HEhUERo=");
    EXPECT_EQ(cipher.Decipher("YlZcRBFnWUJYEAECSRhSFVVHOBs0HEhUERo="), "");
}

// Long texts are enciphered a piece at a time; the result must be the same
// as the steps done on whole texts, at every length around the piece size.
TEST(TicketCipher, LongTextsMatchWholeTextSteps) {
    const TicketCipher cipher(kKey, kStamp);
    // The pad for the inner text is the 32-character MD5 hex of stamp, salt and key concatenated
    // in that order.
    const std::string digest = Md5Hex(std::string(kStamp) + kSalt + kKey);
    std::mt19937 random(99);
    // Lengths just below, at and just above 2304 and 4608 (both multiples of 3) check that pieces
    // join with no padding between them. 100000 checks a text that spans many pieces.
    for (std::size_t n : {2302u, 2303u, 2304u, 2305u, 2306u, 4607u, 4608u, 4609u, 100000u}) {
        std::string plain(n, '\0');
        for (char& c : plain) c = static_cast<char>(random());
        // To decipher, the salt is found by XORing the last 13 bytes with the key, then the stamp
        // by XORing the 13 before them with the salt. From stamp and salt the digest is rebuilt
        // and the rest unmasked.
        const std::string expected = Base64Encode(XorWith(Base64Encode(plain), digest) +
                                                  XorWith(kStamp, kSalt) + XorWith(kSalt, kKey));
        EXPECT_EQ(cipher.Encipher(plain, kSalt), expected) << n;
        EXPECT_EQ(cipher.Decipher(expected), plain) << n;
    }
}

TEST(TicketCipher, RoundTripsAnyText) {
    std::string all_bytes;
    // Every byte value, NUL included, must survive the trip.
    for (int c = 0; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
    std::string long_text;
    // About 5000 entries with multibyte text make a plaintext far longer than any piece size tried
    // above.
    for (int i = 0; i < 5000; ++i)
        long_text += "{\"game\":\"英雄联盟\",\"n\":" + std::to_string(i) + "}";
    const std::string texts[] = {
        "",
        "a",
        "ab",
        "abc",
        "{\"username\":\"player1\",\"passwd\":\"secret\"}",
        "{\"id\":\"12\",\"link_name\":\"pellix游戏加速器\",\"produce\":\"pellix\"}",
        all_bytes,
        long_text,
    };
    // Made without a stamp, so the stamp comes from MakeStamp; Encipher without a salt draws one
    // from MakeSalt.
    const TicketCipher cipher(kKey);
    for (const std::string& text : texts) {
        EXPECT_EQ(cipher.Decipher(cipher.Encipher(text)), text) << text.size() << " bytes";
    }
}

TEST(TicketCipher, EachEncipherUsesNewSaltOfSameLength) {
    const TicketCipher cipher(kKey);
    const std::string plain = "{\"id\":\"7\"}";
    const std::string first = cipher.Encipher(plain);
    const std::string second = cipher.Encipher(plain);
    // The two calls differ only in their salts, and a different salt changes the whole ticket.
    EXPECT_NE(first, second);
    // Stamp and salt are both 13 characters, so equal plaintexts give tickets of equal length.
    EXPECT_EQ(first.size(), second.size());
    EXPECT_EQ(cipher.Decipher(first), plain);
    EXPECT_EQ(cipher.Decipher(second), plain);
}

TEST(TicketCipher, ShortOrForeignInputGivesEmpty) {
    const TicketCipher cipher(kKey);
    // 25 bytes after decoding: one short of stamp and salt.
    const std::string short_text = Base64Encode(std::string(25, 'x'));
    // "abc" decodes to two bytes, and the run of "!" decodes to nothing because "!" is not in the
    // alphabet. Both fall short of the 26 trailing bytes, as the 25-byte text does.
    const std::string inputs[] = {"", "abc", short_text,
                                  "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"};
    for (const std::string& input : inputs) {
        EXPECT_EQ(cipher.Decipher(input), "") << input;
    }
}

TEST(TicketCipher, OtherKeyDoesNotRecoverText) {
    const std::string plain = "{\"username\":\"player1\"}";
    const std::string ticket = TicketCipher(kKey).Encipher(plain);
    // Another key gives a different salt and digest, so the inner text comes out as something
    // else, or nothing at all.
    EXPECT_NE(TicketCipher("another key of thirty-two chars.").Decipher(ticket), plain);
}

// SetKey replaces the key used both to encipher and to decipher; the stamp is not shown to change.
TEST(TicketCipher, SetKeyReplacesKeyUntilRestored) {
    TicketCipher cipher(kKey);
    const std::string plain = "10.0.0.1:443";
    // A ticket made under the ten-character key cannot be read under kKey until that key is set.
    const std::string under_domain_key = TicketCipher("LYoc37pEvo").Encipher(plain);
    EXPECT_NE(cipher.Decipher(under_domain_key), plain);
    cipher.SetKey("LYoc37pEvo");
    EXPECT_EQ(cipher.key(), "LYoc37pEvo");
    EXPECT_EQ(cipher.Decipher(under_domain_key), plain);
    cipher.SetKey(kKey);
    EXPECT_EQ(cipher.Decipher(cipher.Encipher(plain)), plain);
}

TEST(TicketCipher, StampIsMillisecondsTenMinutesAhead) {
    // Bounds are taken in whole seconds before and after the call, because the stamp is rounded to
    // whole seconds.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string stamp = TicketCipher::MakeStamp();
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ASSERT_EQ(stamp.size(), 13u);
    ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    const long long value = std::stoll(stamp);
    // value % 1000 == 0 shows the stamp is a whole number of seconds written in milliseconds.
    // 600000 ms, ten minutes, is added to the current time.
    EXPECT_EQ(value % 1000, 0);
    EXPECT_GE(value, before * 1000 + 600000);
    EXPECT_LE(value, after * 1000 + 600000);
    // The cipher's stamp is fixed at creation and carried in every text.
    const TicketCipher cipher(kKey);
    EXPECT_EQ(cipher.stamp().size(), 13u);
    // A stamp passed to the constructor is kept as given.
    EXPECT_EQ(cipher.stamp(), TicketCipher(kKey, cipher.stamp()).stamp());
}

// 1000 salts of 13 characters each, checked against the codes 32 through 121 inclusive, which are
// 90 codes.
TEST(TicketCipher, SaltCoversExactlyTheCodes32To121) {
    std::set<int> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string salt = TicketCipher::MakeSalt();
        ASSERT_EQ(salt.size(), 13u);
        for (char c : salt) seen.insert(static_cast<unsigned char>(c));
    }
    // 13000 draws over 90 codes: every code shows up, none outside.
    EXPECT_EQ(seen.size(), 90u);
    EXPECT_EQ(*seen.begin(), 32);
    EXPECT_EQ(*seen.rbegin(), 121);
}

// Encipher and Decipher are const and are called on one object from four threads at once.
TEST(TicketCipher, SharedCipherWorksFromManyThreads) {
    const TicketCipher cipher(kKey);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread writes only its own slot in failures, so the threads never write the same
        // element.
        threads.emplace_back([&cipher, &failures, t] {
            const std::string plain = "{\"thread\":" + std::to_string(t) + ",\"名\":\"加速\"}";
            for (int i = 0; i < 300; ++i) {
                if (cipher.Decipher(cipher.Encipher(plain)) != plain) ++failures[t];
            }
        });
    }
    // Joining before the check makes every thread's count final.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(TicketCipher, InstanceUsesDeploymentServiceKey) {
    // A fresh process, so that the process-wide values are read from the file
    // named here and nothing else has created the cipher yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ORVANE_BIN_DIR is a string literal defined at build time, joined with the file name by
    // literal concatenation.
    const std::string path = ORVANE_BIN_DIR "/deployment.json";
    DeploymentSettings expected;
    std::string error;
    // The parent loads the same file itself to learn the key the child should see.
    ASSERT_TRUE(LoadDeploymentSettings(path, expected, error)) << error;
    ASSERT_FALSE(expected.service_key.empty());
    // The child sets the variable before its first call to Instance and reports the comparison
    // through its exit code, because an EXPECT inside the child would not reach the parent.
    EXPECT_EXIT(
        {
            setenv("ORVANE_DEPLOYMENT_FILE", path.c_str(), 1);
            std::exit(TicketCipher::Instance().key() == expected.service_key ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane
