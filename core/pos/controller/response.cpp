/*
 * Assembles the answer text by hand around data that is already JSON, so its numbers and key order
 * pass through without being parsed and rewritten. CompactJson only tracks whether it is inside a
 * string, which is why data is checked with IsJson first.
 */
#include "core/pos/controller/response.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace pos::core::controller {

std::string CompactJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      // The character after a backslash is copied as it is, so in "a\"b" the middle quote does not
      // end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else if (c == '<') {
        out += "\\u003c";
        continue;
      } else if (c == '>') {
        out += "\\u003e";
        continue;
      } else if (c == '&') {
        out += "\\u0026";
        continue;
      }
      out += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

bool IsJson(std::string_view text) { return nlohmann::json::accept(text); }

Result<std::string> EncodeResponse(const Response& r) {
  // Invalid UTF-8 in msg becomes U+FFFD here; the default handler would throw.
  std::string msg =
      nlohmann::json(r.msg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = fmt::format("{{\"code\":{},\"msg\":{}", r.code, CompactJson(msg));
  if (r.data) {
    if (!IsJson(*r.data)) {
      return Fail("invalid JSON in reply payload");
    }
    out += ",\"data\":";
    out += CompactJson(*r.data);
  }
  out += '}';
  return out;
}

}  // namespace pos::core::controller
