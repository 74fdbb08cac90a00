// Where the user information (user name, password, options) of an address lies, so that what is
// logged or shown can leave it out. An address is read two ways, and both count: as libcurl reads
// it (the authority ends at the first "/", "?" or "#", and the user information at its "@"), and
// as the one who wrote a password without encoding it may have meant it (the user information
// runs to the last "@", as in "http://u:12#s3cret@host/f.xml", where libcurl reads the host "u",
// the port 12 and a fragment).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// text[begin, end) is the user information; text[end] is the "@" that ends it.
struct UserInfoSpan {
  size_t begin = 0;
  size_t end = 0;
};

// Where the text after "scheme:" and its slashes begins, for a scheme that starts `text` (two
// characters or more, the first a letter, then letters, digits, "+", "-" or "."; one "/" or more
// after the colon); npos when `text` does not begin with one.
size_t AfterScheme(std::string_view text);

// The user information of the address that begins `text`. libcurl is given its scheme and
// authority (up to the first "/", "?" or "#", and `token_end` at the latest); the address may
// reach up to `extent_end` (within a longer text its end is not known: a password may hold
// blanks). It is, in this order:
//  - when libcurl reads a user, password or options: up to the "@" that ends them;
//  - when libcurl refuses it: up to the last "@" within the extent;
//  - when the text up to the last "@" within the extent holds a ":" (a password, in the second
//    reading) that does not begin "://": up to that "@";
//  - else none. An empty one ("http://@host/") is none.
std::optional<UserInfoSpan> FindUserInfo(std::string_view text, size_t token_end,
                                         size_t extent_end);

// `text` with the user information of every address in it replaced by `mask`, as FindUserInfo
// finds it. An address begins where a scheme does; libcurl reads it up to the first white space
// or byte of `ends` at the latest, and it reaches up to the first byte of `ends` (line breaks, at
// least). Time is linear in the length of `text`.
std::string MaskUserInfoInText(std::string_view text, std::string_view ends, std::string_view mask);

}  // namespace platform
