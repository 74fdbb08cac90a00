/*
 * Reads INI text into one flat list and looks values up in it. ParseIni goes line by line,
 * remembers the latest section header and stores its name with the keys that follow. Get scans
 * that list in order, so the first of several equal keys wins.
 */
#include "core/pkg/updater/ini_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pos::updater {

namespace {

// Gives a view into the caller's text. Counting '\r' as blank makes "\r\n" line ends work.
std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A missing key and an empty value look the same to the caller.
std::string IniText::Get(std::string_view section, std::string_view key) const {
  for (const auto& e : entries) {
    if (EqualFold(e.section, section) && EqualFold(e.key, key)) return e.value;
  }
  return "";
}

Result<IniText> ParseIni(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniText ini;
  std::string section;
  size_t lineno = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without '\n' empties the text and so ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineno;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        return Fail(Error(fmt::format("ini: unclosed section header on line {}", lineno)));
      }
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // The first '=' splits: "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return Fail(Error(fmt::format("ini: key-value delimiter not found on line {}", lineno)));
    }
    std::string_view value = Trim(line.substr(eq + 1));
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    ini.entries.push_back({section, std::string(Trim(line.substr(0, eq))), std::string(value)});
  }
  return ini;
}

}  // namespace pos::updater
