// Files that only their owner may read: log files and stores that hold member data.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// Creates `path` empty, readable and writable by its owner only (mode 0600, whatever the umask),
// when nothing is there yet. An existing file is left as it is and is no error. Opened later
// with fopen or by a library, a file made here keeps its mode.
[[nodiscard]] std::error_code CreateOwnerOnly(const std::string& path);

}  // namespace platform
