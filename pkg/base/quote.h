// A value as it is shown inside error texts and record dumps.
#pragma once

#include <string>
#include <string_view>

namespace pos {

// `s` in double quotes: a quote or a backslash gets a backslash before it, a line break, carriage
// return and tab become \n, \r and \t, and any other control byte \xNN. Other bytes (UTF-8
// included) stay as they are.
std::string Quote(std::string_view s);

}  // namespace pos
