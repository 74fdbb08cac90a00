// The lock that a copier holds while it writes the new updater beside the one it replaces.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace brelvo {

// The name of the per-session named mutex of the copiers of `target` (the updater's absolute
// path): one copier at a time writes beside it, and an updater that starts leaves alone what a
// copier holding it writes there.
inline std::string CopierLockName(const std::string& target) {
  return "Quillet-" +
         std::to_string(std::hash<std::string>{}(std::filesystem::path(target).lexically_normal()));
}

}  // namespace brelvo
