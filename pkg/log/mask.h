// Masking of secrets in log text: the values of secret keys and of secret URL parameters.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace pos::log {

// `text` with "***" in place of
//  - the string value of every key whose name holds "token", "password", "passwd" or "secret"
//    (in any letter case), at any depth of JSON carried inside JSON strings ("{\"token\":\"a\"}");
//    a value that is not closed is masked up to the end of the text;
//  - the value of every "token=", "access_token=" and "password=" parameter (any letter case)
//    after "?" or "&", up to the next "&", "#", quote, backslash or white space;
//  - the credentials of every address, "scheme://user:password@host" (the part between "://"
//    and an "@" that comes before any "/", "?", "#", quote, backslash or white space).
// One pass per rule, no backtracking: time and stack are linear in the length of `text`.
std::string MaskSecrets(std::string_view text);

// A log argument that is masked when (and only when) the entry is formatted:
// `l.Debugf("line: {}", Masked(line))` costs nothing while debug entries are not written.
struct Masked {
  std::string_view text;
};

}  // namespace pos::log

template <>
struct fmt::formatter<pos::log::Masked> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const pos::log::Masked& m, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(pos::log::MaskSecrets(m.text), ctx);
  }
};
