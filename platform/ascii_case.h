// Comparing names that the system treats without regard to letter case (ASCII letters only).
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Whether `a` and `b` are equal when A-Z count as a-z; other bytes compare as they are.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
