/*
 * Produces PNG files from scratch. Canvas holds an RGB buffer that the picture builders paint.
 * EncodePng turns that buffer into the PNG signature followed by IHDR, zlib-compressed IDAT and
 * IEND chunks. MakeNamedPicture colours a gradient from a digest of a name, so the same name
 * always gives the same picture. MakeCodePicture draws digits in a scaled 3 x 5 pixel font and
 * adds two noise lines.
 */
#include "devservice/png_image.h"

#include <zlib.h>

#include <array>

#include "core/md5.h"

namespace orvane::devservice {
namespace {

void PutBigEndian32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// Each chunk is length, type, data and a CRC-32. The length counts only the data, while the CRC
// covers the four type bytes plus the data, which is why they are joined in typed first.
void PutChunk(std::string& out, const char type[4], const std::string& data) {
    PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    std::string typed(type, 4);
    typed += data;
    out += typed;
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    PutBigEndian32(out, static_cast<std::uint32_t>(crc));
}

struct Canvas {
    int width;
    int height;
    std::vector<std::uint8_t> rgb;

    Canvas(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3, 0) {}

    // Coordinates outside the canvas are ignored, so drawing code may run past the edges without
    // checks.
    void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        // Pixels are stored row by row at three bytes each; on a canvas 10 pixels wide, pixel (2,
        // 1) starts at byte (1*10 + 2)*3 = 36.
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        rgb[at] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
    }
};

// 3 x 5 digit shapes, one row per entry, bit 2 = left column.
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigits = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 2, 2, 2},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};

}  // namespace

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
    // An empty string means the dimensions are not positive or the buffer size is not width *
    // height * 3.
    if (width <= 0 || height <= 0 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        return {};
    }
    // Every row starts with filter type 0 (none).
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::string raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // The filter byte in front of each row makes each scanline width*3 + 1 bytes, so a 2 x 2
        // image gives 14 raw bytes.
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgb.data()) + row * y, row);
    }
    // compressBound gives the worst-case output size; compress2 then stores the real length in
    // packed_size, and the buffer is trimmed to it.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    packed.resize(packed_size);

    std::string header;
    PutBigEndian32(header, static_cast<std::uint32_t>(width));
    PutBigEndian32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", std::string());
    return png;
}

std::string MakeNamedPicture(std::string_view name, int width, int height) {
    const std::string digest = Md5Hex(name);
    auto channel = [&](int i) {
        // Reads the two characters at pair index i of the digest as hexadecimal; pairs 0, 1 and 2
        // give red, green and blue.
        return static_cast<std::uint8_t>(std::stoi(digest.substr(i * 2, 2), nullptr, 16));
    };
    const std::uint8_t r = channel(0), g = channel(1), b = channel(2);
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A diagonal fade keeps the picture recognisable as "a picture".
            const int shade = (x + y) * 96 / (width + height);
            canvas.Set(x, y, static_cast<std::uint8_t>((r + shade) & 0xff),
                       static_cast<std::uint8_t>((g + shade) & 0xff),
                       static_cast<std::uint8_t>((b + shade) & 0xff));
        }
    }
    return EncodePng(width, height, canvas.rgb);
}

std::string MakeCodePicture(std::string_view digits) {
    constexpr int kScale = 5;
    constexpr int kCell = 4 * kScale;  // three columns and a gap
    constexpr int kMargin = 6;
    // Each digit takes a 20-pixel cell inside a 6-pixel margin, so four digits give a 92 x 37
    // picture (12 + 80 by 12 + 25).
    const int width = kMargin * 2 + static_cast<int>(digits.size()) * kCell;
    const int height = kMargin * 2 + 5 * kScale;
    Canvas canvas(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) canvas.Set(x, y, 0xf2, 0xf4, 0xf8);
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        // A character that is not a digit leaves its cell blank but still takes up its width.
        if (c < '0' || c > '9') continue;
        const auto& shape = kDigits[static_cast<std::size_t>(c - '0')];
        const int left = kMargin + static_cast<int>(i) * kCell;
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                // 4 >> col tests bits 4, 2 and 1 for columns 0, 1 and 2, so a row value of 5
                // lights only the left and right columns. Each lit bit is drawn as a 5 x 5 block.
                if ((shape[row] & (4 >> col)) == 0) continue;
                for (int dy = 0; dy < kScale; ++dy) {
                    for (int dx = 0; dx < kScale; ++dx) {
                        canvas.Set(left + col * kScale + dx, kMargin + row * kScale + dy, 0x1f,
                                   0x4e, 0x9a);
                    }
                }
            }
        }
    }
    // Two stray lines, as such pictures have.
    for (int x = 0; x < width; ++x) {
        // At a height of 37, the first line wavers between rows 12 and 14 and the second between
        // rows 22 and 24, both drawn over the digits.
        canvas.Set(x, height / 3 + (x % 7) / 3, 0xc0, 0x60, 0x60);
        canvas.Set(x, 2 * height / 3 - (x % 5) / 2, 0x60, 0xa0, 0x60);
    }
    return EncodePng(width, height, canvas.rgb);
}

}  // namespace orvane::devservice
