// The call stack of the current thread as text, for error reports.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// One frame per line, innermost first, cut at `max_bytes`.
std::string CurrentStack(size_t max_bytes);

}  // namespace platform
