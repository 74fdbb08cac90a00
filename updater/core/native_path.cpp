/*
 * Works byte by byte on a copy, so the length never changes.
 */
#include "updater/core/native_path.h"

namespace brelvo {

std::string ToNativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace brelvo
