// Small real PNG pictures made on demand: game pictures, banners and the
// verification picture with its characters drawn in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::devservice {

// 8-bit RGB, rows top to bottom, 3 bytes per pixel. Empty when the sizes
// do not match the pixel data.
std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

// A picture whose colours follow from its name, so the same address always
// gives the same bytes and different addresses differ.
std::string MakeNamedPicture(std::string_view name, int width, int height);

// The verification picture: the digits drawn large on a light background with
// a few stray lines. Characters other than 0-9 are left blank.
std::string MakeCodePicture(std::string_view digits);

}  // namespace orvane::devservice
