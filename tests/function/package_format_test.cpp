// The small formats of update packages: versions, manifests, signature files
// and which link texts stay inside a folder.
#include <gtest/gtest.h>

#include "function/package_manifest.h"
#include "function/package_signature.h"
#include "function/secure_unpack.h"

namespace orvane::function {
namespace {

// Each case gives the sign of a compared with b. "8.0" equals "8.0.0", so missing parts count as
// zero. "8.10" beats "8.9" because parts compare as numbers, not text. "007" equals "7", so
// leading zeros do not count.
TEST(PackageVersion, ComparesNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"13", "12", 1},     {"12", "13", -1},      {"12", "12", 0},       {"8.0", "8.0.0", 0},
        {"8.10", "8.9", 1},  {"8.0.1", "8.0", 1},   {"100", "99.9.9", 1},  {"1.2.3.4", "1.2.3.5", -1},
        {"007", "7", 0},     {"999999999", "1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must negate the result, so the order is antisymmetric for every
        // case.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
    // Refused are empty parts, letters, signs and spaces. A ten-digit part is refused, though the
    // nine-digit "999999999" above is a version. Nine parts are refused while four are accepted.
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "v1", "1.2a", "1 2", "-1",
                            "1234567890", "1.2.3.4.5.6.7.8.9"}) {
        EXPECT_FALSE(IsVersion(bad)) << bad;
    }
}

TEST(PackageManifestText, RoundTripsAndRefusesWhatIsNoManifest) {
    const PackageManifest manifest{"orvane", "13.1", "bin/orvane-client"};
    PackageManifest parsed;
    std::string error;
    // FormatManifest's output must parse back to the same three fields.
    ASSERT_TRUE(ParseManifest(FormatManifest(manifest), parsed, error)) << error;
    EXPECT_EQ(parsed.product, "orvane");
    EXPECT_EQ(parsed.version, "13.1");
    EXPECT_EQ(parsed.program, "bin/orvane-client");

    // In order: empty text, not an object, program missing, version not a string, empty product,
    // version not a number, absolute program, climbing program, a "." step, an empty step, a key
    // given twice, and text after the object.
    const char* bad[] = {
        "",
        "[]",
        R"({"product": "orvane", "version": "13"})",
        R"({"product": "orvane", "version": 13, "program": "a"})",
        R"({"product": "", "version": "13", "program": "a"})",
        R"({"product": "orvane", "version": "thirteen", "program": "a"})",
        R"({"product": "orvane", "version": "13", "program": "/usr/bin/id"})",
        R"({"product": "orvane", "version": "13", "program": "../id"})",
        R"({"product": "orvane", "version": "13", "program": "bin/./id"})",
        R"({"product": "orvane", "version": "13", "program": "bin//id"})",
        R"({"product": "orvane", "version": "13", "program": "a", "program": "b"})",
        R"({"product": "orvane", "version": "13", "program": "a"} trailing)",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(ParseManifest(text, parsed, error)) << text;
        // A refusal must also leave an error text, not just return false.
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A target is taken from the entry's own folder. "a/b/c" sits in a/b, so two ".." reach the top
// and a third goes above it. "." steps are skipped. A ".." after a name, as in "l3/../../x", is
// refused because that name could itself be a link.
TEST(PackageLinks, OnlyLeadingClimbsWithinTheEntrysOwnFolders) {
    struct Case {
        const char* entry;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {"lib/libx.so", "libx.so.1", true},
        {"bin/tool", "../lib/x", true},
        {"a/b/c", "../../x", true},
        {"a/b/c", "./../d/./e", true},
        {"a/b/c", "../../../x", false},
        {"top", "..", false},
        {"top", "../x", false},
        {"top", "/etc/passwd", false},
        {"bin/l1", "l3/../../x", false},
        {"bin/l1", "l3/..", false},
        {"top", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkStaysInside(c.entry, c.target), c.inside) << c.entry << " -> " << c.target;
    }
}

TEST(PackageSignatureFile, RoundTripsAndRefusesDamagedFiles) {
    std::string public_key, secret_key;
    MakeSigningKeyPair(public_key, secret_key);
    // The size 1234 and the 64-byte signature only need to survive the round trip; they sign
    // nothing.
    PackageSignature signature{public_key, 1234, std::string(64, 's')};
    const std::string text = FormatSignatureFile(signature);
    PackageSignature parsed;
    std::string error;
    ASSERT_TRUE(ParseSignatureFile(text, parsed, error)) << error;
    EXPECT_EQ(parsed.public_key, public_key);
    EXPECT_EQ(parsed.size, 1234u);
    EXPECT_EQ(parsed.signature, std::string(64, 's'));

    // These lines build damaged variants: no header, no size, negative size, trailing letters
    // after the size, a short key, a short signature, the key twice, an unknown field, and 5000
    // trailing newlines.
    const std::string key_line = "key: " + KeyToBase64(public_key) + "\n";
    const std::string signature_line = "signature: " + KeyToBase64(std::string(64, 's')) + "\n";
    const std::string header = std::string(kSignatureHeader) + "\n";
    const std::string bad[] = {
        "",
        key_line + "size: 1\n" + signature_line,
        header + key_line + signature_line,
        header + key_line + "size: -1\n" + signature_line,
        header + key_line + "size: 12x\n" + signature_line,
        header + "key: AAAA\nsize: 1\n" + signature_line,
        header + key_line + "size: 1\nsignature: " + KeyToBase64("short") + "\n",
        header + key_line + key_line + "size: 1\n" + signature_line,
        header + key_line + "size: 1\n" + signature_line + "comment: hello\n",
        header + key_line + "size: 1\n" + signature_line + std::string(5000, '\n'),
    };
    for (const std::string& item : bad) {
        EXPECT_FALSE(ParseSignatureFile(item, parsed, error)) << item;
    }
}

// Any flaw gives "": a trailing character outside base64, a dropped last character, or empty
// input.
TEST(PackageKeys, Base64IsStrict) {
    const std::string raw(32, '\x7f');
    const std::string text = KeyToBase64(raw);
    EXPECT_EQ(KeyFromBase64(text), raw);
    EXPECT_EQ(KeyFromBase64(text + "!"), "");
    EXPECT_EQ(KeyFromBase64(text.substr(0, text.size() - 1)), "");
    EXPECT_EQ(KeyFromBase64(""), "");
}

}  // namespace
}  // namespace orvane::function
