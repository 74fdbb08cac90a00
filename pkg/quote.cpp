/*
 * Puts a text in double quotes and escapes quotes, backslashes and control bytes in one pass.
 */
#include "pkg/quote.h"

#include <fmt/format.h>

namespace pos {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The unsigned loop variable keeps UTF-8 bytes (0x80 and up) out of this range, so they
        // are copied unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace pos
