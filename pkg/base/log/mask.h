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
//  - the user information of every address, "scheme://user:password@host", as
//    platform::MaskUserInfoInText finds it: as libcurl reads the address (up to the first white
//    space or quote), or up to the last "@" before the next quote or line break where libcurl
//    refuses the address, or reads no user information where a password could be.
// One pass per rule for keys and parameters, without backtracking; addresses are read once each.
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
