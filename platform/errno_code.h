// The error of a failed system call, in the form every call of the platform layer returns.
#pragma once

#include <cerrno>
#include <system_error>

namespace platform {

// `err` (the calling thread's errno unless given) as an error of the generic category.
inline std::error_code Errno(int err = errno) { return {err, std::generic_category()}; }

}  // namespace platform
