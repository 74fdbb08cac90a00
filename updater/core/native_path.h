// Paths in the updater's texts use "\" (Windows form) or "/"; both are separators here. Every
// file-system call of the updater goes through ToNativePath first.
#pragma once

#include <string>
#include <string_view>

namespace brelvo {

// The path with every "\" turned into the native separator "/". Nothing else changes.
std::string ToNativePath(std::string_view path);

}  // namespace brelvo
