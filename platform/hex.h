// Hexadecimal text of bytes: the one helper of the tree for digests, frames and keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Two lower-case hexadecimal digits a byte, most significant first ("\x0f\xa0" -> "0fa0").
std::string HexLower(std::string_view bytes);
std::string HexLower(const unsigned char* bytes, std::size_t size);

}  // namespace platform
