/*
 * Splits a command line in one pass, building the current argument while tracking whether one has
 * begun and whether a quote is open.
 */
#include "platform/command_line_args.h"

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  // Kept apart from `current` being empty: "" must yield an empty argument, a run of blanks none.
  bool in_arg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') {
        ++n;
        ++i;
      }
      // Three backslashes and a quote give a backslash and a literal quote; two give one backslash
      // and leave the quote to the next round.
      if (i < text.size() && text[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current.push_back('"');
          ++i;
        }
      } else {
        current.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  // The end of the text also ends an argument whose quote is still open.
  if (in_arg) args.push_back(std::move(current));
  return args;
}

}  // namespace platform
