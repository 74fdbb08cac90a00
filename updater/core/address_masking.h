// Masking the user information (user names and passwords) of addresses, so that addresses can be
// logged and shown without their credentials. What counts as user information follows how the
// address is used.
#pragma once

#include <string>
#include <string_view>

namespace brelvo {

enum class AddressUse {
  // A URL, read as libcurl reads it: "scheme:" (two or more characters, the first a letter) and
  // one or more "/", then the authority up to the first "/", "?" or "#". The user information is
  // the authority's text before its last "@". An authority without "@" whose host and port libcurl
  // can't read (a port that is no number, as in "u:pa/ss@host") hides where its user information
  // ends: then everything before the address's last "@" counts. A text without a scheme (a path)
  // has none.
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

// Free text (a log line) with every URL in it masked as MaskAddress(kUrl) masks it. Inside text a
// URL ends at a line break at the latest; text after an address without a path may be masked
// with it when it holds an "@".
std::string MaskAddressesInText(std::string_view text);

}  // namespace brelvo
