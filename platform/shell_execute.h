// Opening a file, folder or address as the Windows shell's "open" verb does, without a shell.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// Opens `target`:
//  - a regular file that the user may execute is started directly with `args` (argv[1]...),
//    in the working folder `dir` (empty: the caller's);
//  - any other file, a folder or an address ("scheme://...", "mailto:...") is handed to the
//    desktop's handler, `xdg-open target`; `args` are not used then.
// Nothing passes through a shell, so no character of `target` or `args` has a meaning of its own.
// The child's stdin is the null device. Returns the started process; the caller reaps it with
// Wait or TryWait (process.h). Fails with the error of the start (ENOENT for a missing target).
std::expected<pid_t, std::error_code> ShellExecute(const std::string& target,
                                                   const std::vector<std::string>& args = {},
                                                   const std::string& dir = "");

}  // namespace platform
