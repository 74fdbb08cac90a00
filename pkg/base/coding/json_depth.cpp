/*
 * Scans the raw bytes once, tracking bracket depth and whether it is inside a string, and stops at
 * the first opener beyond the limit.
 */
#include "pkg/base/coding/json_depth.h"

#include <fmt/format.h>

namespace pos::coding {

Status CheckNesting(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return Fail(fmt::format("json: nested deeper than {} levels", limit));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

}  // namespace pos::coding
