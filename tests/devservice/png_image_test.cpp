/*
 * Checks the PNG encoder and the two picture makers by decoding their output with a small reader
 * built on zlib. Decode walks the chunks, verifies each CRC, takes the size from IHDR, gathers the
 * IDAT data and inflates it to the exact expected size. Pictures are also compared byte for byte,
 * to show that the same input gives the same file and that a different name or code gives a
 * different one.
 */
#include "devservice/png_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace orvane::devservice {
namespace {

// Reads four bytes starting at "at" as a big-endian unsigned value, e.g. 00 00 00 40 gives 64. The
// caller must make sure at+4 does not exceed the size.
std::uint32_t BigEndian(const std::string& data, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3]));
}

struct Decoded {
    int width = 0;
    int height = 0;
    // Each row is one filter byte followed by 3 bytes per pixel.
    std::string pixels;  // filter bytes included
};

// Walks the chunks, checks every CRC and inflates the picture data.
::testing::AssertionResult Decode(const std::string& png, Decoded& out) {
    if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
        return ::testing::AssertionFailure() << "no PNG signature";
    }
    std::string idat;
    bool ended = false;
    // Every chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12. The
    // walk stops when fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        // Checked before the CRC is read, so a chunk whose length runs past the end is reported
        // instead of being read out of range.
        if (at + 12 + length > png.size()) return ::testing::AssertionFailure() << "cut chunk";
        const std::uint32_t crc = BigEndian(png, at + 8 + length);
        // The PNG CRC covers the type and the data but not the length field, hence the start at
        // at+4 and the length+4.
        const uLong computed =
            crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        if (crc != computed) return ::testing::AssertionFailure() << "bad CRC in " << type;
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            out.width = static_cast<int>(BigEndian(data, 0));
            out.height = static_cast<int>(BigEndian(data, 4));
            // Bit depth 8 and color type 2 (truecolor RGB) are the only form this reader accepts.
            if (data[8] != 8 || data[9] != 2) return ::testing::AssertionFailure() << "not RGB8";
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks, so they are joined
            // before inflating.
            idat += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended) return ::testing::AssertionFailure() << "no IEND";
    // Each row inflates to 1 filter byte plus 3 bytes per pixel. For a 2×2 picture that is 2 × (1
    // + 6) = 14 bytes, and the inflated size must equal this exactly.
    uLongf size = static_cast<uLongf>(out.height) * (1 + 3 * out.width);
    out.pixels.assign(size, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(out.pixels.data()), &size,
                   reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        size != out.pixels.size()) {
        return ::testing::AssertionFailure() << "picture data does not inflate to its size";
    }
    return ::testing::AssertionSuccess();
}

TEST(Png, EncodesPixelsThatDecodeBack) {
    // Four pixels in row order: red, green, blue, then (10, 20, 30).
    std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    Decoded decoded;
    ASSERT_TRUE(Decode(EncodePng(2, 2, rgb), decoded));
    EXPECT_EQ(decoded.width, 2);
    EXPECT_EQ(decoded.height, 2);
    // Both rows start with filter byte 0, so the encoder leaves rows unfiltered. The rows are 0
    // ff0000 00ff00 and 0 0000ff 0a141e.
    EXPECT_EQ(decoded.pixels, std::string("\0\xff\0\0\0\xff\0\0\0\0\xff\x0a\x14\x1e", 14));
    // A 3×2 picture needs 18 bytes but 12 are given, so the result is empty.
    EXPECT_TRUE(EncodePng(3, 2, rgb).empty());  // sizes that do not match the pixels
    EXPECT_TRUE(EncodePng(0, 0, {}).empty());
}

TEST(Png, NamedPicturesAreStableAndDistinct) {
    // The picture is derived from its path and size, so the same arguments must give identical
    // bytes and another path must differ.
    const std::string a = MakeNamedPicture("/pic/game/g1001_logo.png", 64, 64);
    Decoded decoded;
    ASSERT_TRUE(Decode(a, decoded));
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(a, MakeNamedPicture("/pic/game/g1001_logo.png", 64, 64));
    EXPECT_NE(a, MakeNamedPicture("/pic/game/g1002_logo.png", 64, 64));
}

TEST(Png, CodePictureDrawsItsDigits) {
    const std::string picture = MakeCodePicture("4821");
    Decoded decoded;
    ASSERT_TRUE(Decode(picture, decoded));
    // The code picture is wider than it is tall, and it changes with its digits.
    EXPECT_GT(decoded.width, decoded.height);
    EXPECT_NE(picture, MakeCodePicture("4822"));
    EXPECT_EQ(picture, MakeCodePicture("4821"));
}

}  // namespace
}  // namespace orvane::devservice
