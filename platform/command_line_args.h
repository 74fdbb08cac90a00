// Splitting a command-line text into its arguments as Windows programs do (CommandLineToArgvW's
// rules for the arguments after the program), so that a parameter text of an update description
// becomes an argument vector and never passes through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Arguments are separated by blanks and tabs outside double quotes. A double quote opens or
// closes a quoted part ("" inside a quoted part is one literal quote); 2n backslashes before a
// quote give n backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal. An empty quoted argument ("") is kept.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace platform
