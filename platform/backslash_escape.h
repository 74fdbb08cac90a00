// Backslash escapes that keep a text on one line: the one helper of the tree for line-based files
// (desktop entries, the installation journal).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A backslash, tab, line break and carriage return become \\, \t, \n and \r; every other byte
// stays.
std::string BackslashEscape(std::string_view text);

// The reverse of BackslashEscape: \t, \n and \r give their byte, a backslash before any other
// byte gives that byte, and a lone backslash at the end stays.
std::string BackslashUnescape(std::string_view text);

}  // namespace platform
