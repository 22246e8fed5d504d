/*
 * Exercises the request and answer envelope of the dev service against a fixed clock and a fixed
 * key. It covers how request headers are signed and then judged, how the raw form body is split,
 * and how an enciphered ticket opens into parameters. It also covers how answers are sealed or
 * left plain, and how the bootstrap payload and page are built. The Signed helper builds header
 * sets the way a client would, so each CheckSignature case differs from a valid set in one
 * respect. Tickets and answers go through a TicketCipher made from the same key, while the
 * bootstrap test uses a separate domain key to show the two keys do not open each other's text.
 */
#include "devservice/envelope.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/md5.h"
#include "devservice/json_text.h"

namespace orvane::devservice {
namespace {

// Key shared by signing and by the TicketCipher in these tests; its 32 characters include '+',
// '/', '=' and '&'.
constexpr const char* kKey = "Sign+Key/With=Odd&Chars_0123456!";
// Fixed clock for CheckSignature. With the 300-second window used below, stamps from 1699999700 to
// 1700000300 inclusive count as fresh.
constexpr std::int64_t kNow = 1700000000;

// Takes the headers by value and adds a tl-sign digest computed over them. The caller's map is
// left alone, and a test can still edit the result afterwards to break the signature.
SignedHeaders Signed(SignedHeaders headers, const std::string& key = kKey) {
    headers["tl-sign"] = SignHeaders(headers, key);
    return headers;
}

// Shows the signing text: non-empty headers as name=value in ascending name order, joined by '&',
// with the key appended directly and no separator.
TEST(SignHeaders, JoinsNonEmptyHeadersInNameOrderAndAppendsTheKey) {
    const SignedHeaders headers = {
        {"tl-version", "80"},    {"tl-auth-name", "pellixNew"},  {"tl-uid", ""},
        {"tl-sign", "left out"}, {"tl-timestamp", "1700000000"},
    };
    // Traced: tl-auth-name, then tl-sign (left out), then tl-timestamp, then tl-uid (empty, left
    // out), then tl-version, then "KEY" glued to the last value.
    EXPECT_EQ(SignHeaders(headers, "KEY"),
              Md5Hex("tl-auth-name=pellixNew&tl-timestamp=1700000000&tl-version=80KEY"));
}

TEST(CheckSignature, JudgesSignatureAndTimestamp) {
    struct Case {
        const char* name;
        SignedHeaders headers;
        SignVerdict expected;
    };
    // Signed with tl-uid 10001, then changed to 10002, so the digest no longer matches the headers
    // it travels with.
    SignedHeaders tampered = Signed({{"tl-timestamp", "1700000000"}, {"tl-uid", "10001"}});
    tampered["tl-uid"] = "10002";
    SignedHeaders upper = Signed({{"tl-timestamp", "1700000000"}});
    // Upper-cases the valid digest in place. CheckSignature must refuse it, so the comparison is
    // exact and not case-insensitive.
    for (char& c : upper["tl-sign"]) c = static_cast<char>(std::toupper(c));
    // The window edges are inclusive: kNow-300 and kNow+300 pass, while kNow-301 and kNow+301 are
    // stale. A correctly signed but non-numeric stamp is stale, not missing. A set that lacks
    // tl-sign or tl-timestamp is kMissing, even when the rest is signed.
    const Case cases[] = {
        {"fresh", Signed({{"tl-timestamp", "1700000000"}, {"tl-oem", ""}}), SignVerdict::kOk},
        {"edge of the past window", Signed({{"tl-timestamp", "1699999700"}}), SignVerdict::kOk},
        {"edge of the future window", Signed({{"tl-timestamp", "1700000300"}}), SignVerdict::kOk},
        {"too old", Signed({{"tl-timestamp", "1699999699"}}), SignVerdict::kStale},
        {"too far ahead", Signed({{"tl-timestamp", "1700000301"}}), SignVerdict::kStale},
        {"not a number", Signed({{"tl-timestamp", "17000x0000"}}), SignVerdict::kStale},
        {"other key", Signed({{"tl-timestamp", "1700000000"}}, "another key"),
         SignVerdict::kBadSignature},
        {"header changed after signing", tampered, SignVerdict::kBadSignature},
        {"upper-case digest", upper, SignVerdict::kBadSignature},
        {"no signature", {{"tl-timestamp", "1700000000"}}, SignVerdict::kMissing},
        {"no timestamp", Signed({{"tl-uid", "10001"}}), SignVerdict::kMissing},
    };
    for (const Case& c : cases) {
        // 300 is the allowed clock difference in seconds on either side of kNow; c.name identifies
        // the failing case.
        EXPECT_EQ(CheckSignature(c.headers, kKey, kNow, 300), c.expected) << c.name;
    }
}

TEST(ParseRawForm, KeepsValuesExactlyAsSent) {
    // Split on '&': "flag" has no '=' and so gets an empty value, "=v" gives the empty name, and
    // the second "x" is ignored. "ab+c/d==" keeps its '+' and '=' characters.
    const auto fields = ParseRawForm("ticketV1=ab+c/d==&x=1&flag&=v&pct=%2B&x=second");
    EXPECT_EQ(fields.at("ticketV1"), "ab+c/d==");
    EXPECT_EQ(fields.at("x"), "1");  // the first of repeated names
    EXPECT_EQ(fields.at("flag"), "");
    EXPECT_EQ(fields.at(""), "v");
    EXPECT_EQ(fields.at("pct"), "%2B");  // never percent-decoded
    // An empty body yields no fields at all, not one field with an empty name.
    EXPECT_TRUE(ParseRawForm("").empty());
}

TEST(OpenTicket, AcceptsObjectsAndTheEmptyTextOnly) {
    const TicketCipher cipher(kKey);
    Json::Value params;

    // An enciphered empty text opens to an empty object, not to null, so a call without parameters
    // still gives an object.
    ASSERT_TRUE(OpenTicket(cipher, cipher.Encipher(""), params));
    EXPECT_TRUE(params.isObject());
    EXPECT_TRUE(params.empty());

    // Styled JSON with line breaks and non-ASCII text opens, and the value reads back unchanged.
    ASSERT_TRUE(OpenTicket(cipher, cipher.Encipher("{\n   \"username\" : \"张三\"\n}\n"), params));
    EXPECT_EQ(params["username"].asString(), "张三");

    // Valid JSON that is not an object is refused, as is text that is not JSON.
    EXPECT_FALSE(OpenTicket(cipher, cipher.Encipher("[1, 2]"), params));
    EXPECT_FALSE(OpenTicket(cipher, cipher.Encipher("not json"), params));
    EXPECT_FALSE(OpenTicket(cipher, "QUJD", params));  // shorter than the cipher's tail
    // A ticket made with one key does not open under another 32-character key.
    EXPECT_FALSE(OpenTicket(TicketCipher("another key of thirty-two chars!"),
                            cipher.Encipher("{\"a\":\"1\"}"), params));
}

TEST(OpenTicket, APlusTurnedIntoABlankBreaksTheTicket) {
    const TicketCipher cipher(kKey);
    std::string ticket;
    // Varies the "i" member up to 200 times until a ticket happens to contain '+'. The ASSERT
    // below stops the test if none appears.
    for (int i = 0; i < 200 && ticket.find('+') == std::string::npos; ++i) {
        ticket =
            cipher.Encipher("{\"username\":\"13800000001\",\"i\":\"" + std::to_string(i) + "\"}");
    }
    ASSERT_NE(ticket.find('+'), std::string::npos);
    Json::Value params;
    // The ticket opens as sent, so a caller must hand OpenTicket the ticketV1 value exactly as
    // ParseRawForm returned it.
    ASSERT_TRUE(OpenTicket(cipher, ticket, params));
    std::string decoded = ticket;
    decoded[decoded.find('+')] = ' ';  // what form decoding would do
    // A single '+' turned into a blank is enough to refuse the ticket; form-decoding the body
    // first would break such tickets.
    EXPECT_FALSE(OpenTicket(cipher, decoded, params));
}

TEST(Answers, SealedAndPlainFormsCarryTheSameMembers) {
    const TicketCipher cipher(kKey);
    Answer answer;
    answer.ret = 1;
    answer.code = "-10001";
    answer.msg = "已在其他设备登录";
    answer.ret_data = Json::Value(Json::arrayValue);

    Json::Value outer, inner;
    // SealAnswer gives an outer JSON object whose "response" string is the enciphered inner
    // object. The inner object carries ret, code, msg, ret_data and the given time as "timestamp".
    ASSERT_TRUE(ParseJsonText(SealAnswer(cipher, answer, kNow), outer));
    ASSERT_TRUE(ParseJsonText(cipher.Decipher(outer["response"].asString()), inner));
    EXPECT_EQ(inner["ret"].asInt(), 1);
    EXPECT_EQ(inner["timestamp"].asInt64(), kNow);
    EXPECT_EQ(inner["code"].asString(), "-10001");
    EXPECT_EQ(inner["msg"].asString(), "已在其他设备登录");
    EXPECT_TRUE(inner["ret_data"].isArray());

    // PlainAnswer puts the same inner object, as unenciphered JSON text, in the same "response"
    // member.
    ASSERT_TRUE(ParseJsonText(PlainAnswer(answer, kNow), outer));
    ASSERT_TRUE(ParseJsonText(outer["response"].asString(), inner));
    EXPECT_EQ(inner["code"].asString(), "-10001");
}

// Turns pairs of hex digits into bytes, e.g. "4A0f" becomes 0x4A 0x0F. The loop needs i+1 < size,
// so an odd last digit is dropped, and std::stoi throws on a non-hex pair.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(Bootstrap, PayloadIsTheAddressEncipheredWithTheDomainKeyInHex) {
    const TicketCipher domain("Dom@in-K3y");
    // The payload is the cipher output written as upper-case hex, two digits per byte, which the
    // next two checks rely on.
    const std::string payload = BootstrapPayload(domain, "http://127.0.0.1:18080");
    EXPECT_EQ(payload.size() % 2, 0u);
    EXPECT_EQ(payload.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(domain.Decipher(FromHex(payload)), "http://127.0.0.1:18080");
    // The service key must not open it.
    EXPECT_NE(TicketCipher(kKey).Decipher(FromHex(payload)), "http://127.0.0.1:18080");

    const std::string page = BootstrapPage(payload);
    const std::size_t start = page.find(kStartMarker);
    const std::size_t end = page.find(kEndMarker);
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The 6 skips kStartMarker, so this check assumes the marker is six characters long and that
    // the payload sits directly between the two markers.
    EXPECT_EQ(page.substr(start + 6, end - start - 6), payload);
    // With false as second argument the page carries no end marker.
    EXPECT_EQ(BootstrapPage(payload, false).find(kEndMarker), std::string::npos);
}

}  // namespace
}  // namespace orvane::devservice
