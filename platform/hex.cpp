/*
 * Looks up the two digits of each byte in a table, high half first: 0xa7 picks entries 10 and 7,
 * giving "a7".
 */
#include "platform/hex.h"

namespace platform {

std::string HexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  // Unsigned bytes keep the shift from yielding a negative index.
  return HexLower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace platform
