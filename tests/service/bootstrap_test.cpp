/*
 * Checks the steps that take a service address out of received text: ExtractMarkedPayload cuts out
 * the part between a start and an end marker, DecodeHex turns pairs of hex digits into bytes, and
 * DecodeServiceAddress takes such a hex payload and deciphers it with a domain key. Each failing
 * call must leave its output argument as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ticket_cipher.h"
#include "service/client_configuration.h"
#include "service/http_transfer.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

// Two lowercase digits per byte, high half first: the byte 0x4a becomes "4a". It builds the hex
// payloads that DecodeServiceAddress is given.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST(MarkedPayloadTest, TakesTheTextBetweenTheMarkers) {
    struct Case {
        const char* received;
        const char* payload;
    };
    // Without a start marker the payload begins at offset 6, the marker's length. An end marker
    // counts only after the start marker, so one in front of it is passed over.
    const Case cases[] = {
        {"ab5B2D3Exyz3C2D5Dcd", "xyz"},
        {"<p>5B2D3E0a1b</p>", "0a1b</p>"},   // no end marker: to the end
        {"abcdefghij", "ghij"},              // no start marker: from offset 6
        {"abc", ""},                         // shorter than the marker
        {"3C2D5Dxx5B2D3Eyy3C2D5Dzz", "yy"},  // an end marker in front
        {"ab5B2D3E3C2D5D", ""},
        {"5B2D3Ea5B2D3Eb3C2D5D", "a5B2D3Eb"},  // the first start marker counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractMarkedPayload(c.received), c.payload) << c.received;
}

TEST(DecodeHexTest, PairsOfDigitsInEitherCase) {
    struct Case {
        const char* hex;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"", true, ""},     {"41", true, "A"},  {"4a4B00ff", true, std::string("JK\0\xff", 4)},
        {"414", false, ""}, {"4G", false, ""},  {"0x41", false, ""},
        {" 41", false, ""}, {"41 ", false, ""},
    };
    for (const Case& c : cases) {
        // Preset so that a failing decode is seen to leave the output untouched, while a success
        // replaces it fully.
        std::string bytes = "untouched";
        EXPECT_EQ(DecodeHex(c.hex, bytes), c.ok) << c.hex;
        EXPECT_EQ(bytes, c.ok ? c.bytes : "untouched") << c.hex;
    }
}

TEST(DecodeServiceAddressTest, DeciphersWithTheDomainKey) {
    // Sets the shared cipher to the test service key. The last check shows that deciphering with a
    // separate domain cipher leaves that key in place.
    test::InstallTestDeployment();
    const std::string domain_key = "D0main-Key";
    const TicketCipher domain(domain_key, "1700000000000");
    std::string address;
    ASSERT_TRUE(
        DecodeServiceAddress(Hex(domain.Encipher("http://10.1.2.3:8080")), domain_key, address));
    EXPECT_EQ(address, "http://10.1.2.3:8080");

    // The shared cipher is not touched by it.
    EXPECT_EQ(TicketCipher::Instance().key(), test::kTestServiceKey);
}

TEST(DecodeServiceAddressTest, RefusesWhatDoesNotDecode) {
    const std::string domain_key = "D0main-Key";
    const TicketCipher domain(domain_key, "1700000000000");
    const std::string good = Hex(domain.Encipher("http://10.1.2.3:8080"));
    const std::string payloads[] = {
        good.substr(1),                          // odd length
        good.substr(0, good.size() - 2) + "zz",  // not hexadecimal
        Hex("short"),                            // deciphers to nothing
        "",
    };
    for (const std::string& payload : payloads) {
        // Preset so that each refusal is seen to leave the address as it was.
        std::string address = "kept";
        EXPECT_FALSE(DecodeServiceAddress(payload, domain_key, address)) << payload;
        EXPECT_EQ(address, "kept");
    }
}

}  // namespace
}  // namespace orvane
