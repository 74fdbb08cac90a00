#include "pkg/base/quote.h"

#include <fmt/format.h>

#include "platform/backslash_escape.h"

namespace pos {

std::string Quote(std::string_view s) {
  // After the line escapes no tab, line break or carriage return is left, and every backslash of
  // `s` is doubled, so the quote and the other control bytes can be escaped in a second pass.
  const std::string escaped = platform::BackslashEscape(s);
  std::string out = "\"";
  out.reserve(escaped.size() + 2);
  for (unsigned char c : escaped) {
    if (c == '"') {
      out += "\\\"";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace pos
