// Log text as it is written and its bounds: a text goes into a log line as a JSON string (escaped
// as the JSON library escapes it, UTF-8 kept, each broken UTF-8 sequence replaced by U+FFFD), and
// every bound of log text counts the bytes of that written form, so that a text of control bytes
// or broken sequences takes no more room in a line than its bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pos::log {

// The most bytes of one log line as written: the whole entry with its line ending.
inline constexpr size_t kLineLimit = 16 * 1024;

// Appends `s` as a JSON string, quotes included: the characters '"' and '\' and those below
// 0x20 escaped, UTF-8 kept as it is, and each broken UTF-8 sequence (its longest part that could
// still begin a character, or a byte that cannot) replaced by U+FFFD. With a `limit`, at most
// that many bytes are appended: when the whole string does not fit, it ends after the written
// form of a prefix of whole characters with "...(<n> bytes)", n the length of `s`, inside the
// quotes (a limit too small for the quotes and that note gets just them).
void AppendJsonString(std::string& out, std::string_view s, size_t limit = std::string_view::npos);

// `text` cut so that its written form (without the quotes) takes at most `limit` bytes: a prefix
// of whole characters followed by "...(<n> bytes)", n the length of `text`; a text whose written
// form fits comes back unchanged.
std::string Clip(std::string text, size_t limit);

}  // namespace pos::log
