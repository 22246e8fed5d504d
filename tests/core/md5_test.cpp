/*
 * Checks Md5Hex against published digests, including inputs that hold zero and high bytes. It also
 * checks that hashing on several threads at once gives each thread the correct digest.
 */
#include "core/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

struct Md5Case {
    std::string input;
    const char* hex;
};

TEST(Md5Hex, MatchesKnownDigests) {
    std::string all_bytes;
    // All 256 byte values in order, so every possible byte passes through the hash.
    for (int c = 0; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
    // The length is passed explicitly so the zero byte after 'a' does not end the literal;
    // repeated three times, it makes 12 bytes.
    const std::string zero_and_high("a\0b\xff", 4);
    const Md5Case cases[] = {
        // RFC 1321, appendix A.5.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Embedded zero bytes count; the digest is of the bytes, not a C text.
        {zero_and_high + zero_and_high + zero_and_high, "a725d648d81f690bb9dc5a42de9ea6ae"},
        {all_bytes, "e2c865db4162bed963bfaa9ef6ac18f0"},
    };
    for (const Md5Case& c : cases) {
        // The message prints the input's size rather than the input, which may hold unprintable
        // bytes.
        EXPECT_EQ(Md5Hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
    }
}

// Each thread keeps its own digest context; digests from many threads at
// once must not mix.
TEST(Md5Hex, ThreadsGetIndependentDigests) {
    std::vector<std::thread> threads;
    // Each counter is written only by its own thread, so the counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            // Even and odd threads hash different inputs, so any state shared between them would
            // show up as wrong digests.
            const std::string input = t % 2 == 0 ? "abc" : "message digest";
            const char* expected = t % 2 == 0 ? "900150983cd24fb0d6963f7d28e17f72"
                                              : "f96b697d7cb7938d525a2f31aaf161d0";
            for (int i = 0; i < 2000; ++i) {
                if (Md5Hex(input) != expected) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every thread must have got the expected digest in all 2000 rounds.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orvane
