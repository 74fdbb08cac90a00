// A small reader of INI texts: "[section]" headers and "key = value" lines.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/error.h"

namespace pos::updater {

class IniText {
 public:
  // The value of `key` in `section` (both without regard to letter case), or the empty text.
  // Keys before the first section header belong to the section "".
  std::string Get(std::string_view section, std::string_view key) const;

  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> entries;
};

// Parses the text. A byte-order mark is skipped; lines starting with ";" or "#" are comments;
// values lose surrounding blanks and one pair of surrounding double quotes. Fails on an unclosed
// section header or a line that is neither a header nor holds "=".
Result<IniText> ParseIni(std::string_view text);

}  // namespace pos::updater
