// The bound of log text: one entry's message, or one piece of outside text in it.
#pragma once

#include <cstddef>
#include <string>

namespace pos::log {

// The most bytes of one entry's message; a longer message is clipped to it.
inline constexpr size_t kLineLimit = 16 * 1024;

// `text` cut to at most `limit` bytes (never inside a UTF-8 sequence) with "...(<n> bytes)" after
// the cut, n the length of `text`; a text within the limit comes back unchanged.
std::string Clip(std::string text, size_t limit);

}  // namespace pos::log
