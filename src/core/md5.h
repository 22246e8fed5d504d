// MD5 (RFC 1321) as lowercase hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

std::string Md5Hex(std::string_view data);

}  // namespace orvane
