// The digest of the installed release: the MD5 of the file `version` in the program's folder.
#pragma once

#include <string>
#include <string_view>

namespace pos::utils {

// The MD5 of `data` as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view data);

// The MD5 of the whole file `version` in `dir`, lower-case hexadecimal; the empty text when the
// file cannot be read.
std::string GetVersion(const std::string& dir);

}  // namespace pos::utils
