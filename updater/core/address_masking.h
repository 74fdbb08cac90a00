// Masking the user information (user names and passwords) of addresses, so that addresses can be
// logged and shown without their credentials. What counts as user information follows how the
// address is used.
#pragma once

#include <string>
#include <string_view>

namespace brelvo {

enum class AddressUse {
  // A URL ("scheme:" and one or more "/"), whose user information is found as
  // platform::FindUserInfo finds it: as libcurl reads the address; or everything from the "//" to
  // the last "@" where libcurl refuses the address, or reads no user information while the text
  // up to that "@" holds a password (a ":"). A text without a scheme (a path) has none.
  kUrl,
  // A proxy server ([PROXY] HTTP and FTP, or the system's): "user:password@host:port", with or
  // without "scheme://", or a list of them per scheme. Everything before its last "@" is user
  // information; a leading "scheme://" stays.
  kProxy,
};

// The address with its user information replaced by "***" ("ftp://***@host/f.xml"), so that no
// part of a user name or password is left, in whatever characters or encoding it was written.
// Other addresses are returned unchanged.
std::string MaskAddress(std::string_view address, AddressUse use);

// Free text (a log line) with every URL in it masked as MaskAddress(kUrl) masks it, libcurl
// reading each up to the first white space. Inside text a URL ends at a line break at the latest,
// and the text after it may be masked with it up to an "@" (platform::MaskUserInfoInText).
std::string MaskAddressesInText(std::string_view text);

}  // namespace brelvo
