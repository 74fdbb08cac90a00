/*
 * Holds an INI file as lines that keep their raw bytes beside the decoded text, so that a rewrite
 * touches only what changed. Load splits and decodes the bytes; Parse builds sections and entries
 * from lines_ anew whenever Get, AllValues or Replace needs them, so there is no parsed copy to
 * keep in step. Set lets Replace edit the lines, compares AllValues with the result it expects and
 * restores the old lines on a difference. Save joins raw and newly encoded lines, unless Load
 * marked the file as one not to rewrite.
 */
#include "updater/core/profile_file.h"

#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "platform/durable_write.h"
#include "platform/encoding.h"
#include "platform/file_system.h"
#include "updater/core/native_path.h"
#include "updater/core/text_helpers.h"

namespace brelvo {
namespace {

constexpr const char* kAnsiCodePage = "CP936";
constexpr const char* kUtf16 = "UTF-16LE";
constexpr std::string_view kTripleQuote = "\"\"\"";

std::string_view TrimFront(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Returns a view into the caller's text, which Parse relies on to compute offsets. Only blanks and
// tabs go: a stray CR stays, so "x=1\r" at the end of a file reads as "1\r".
std::string_view Trim(std::string_view s) {
  s = TrimFront(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerCaseCopy(a) == LowerCaseCopy(b);
}

// Takes off one layer only. Triple quotes are tried first, or """a""" would come out as ""a"". The
// length of 6 keeps the same quotes from serving as both ends: four quotes in a row lose one on
// each side and give two.
std::string Unenclose(std::string_view v) {
  if (v.size() >= 6 && v.starts_with(kTripleQuote) && v.ends_with(kTripleQuote)) {
    return std::string(v.substr(3, v.size() - 6));
  }
  if (v.size() < 2) return std::string(v);
  if ((v.front() == '`' && v.back() == '`') || (v.front() == '"' && v.back() == '"')) {
    return std::string(v.substr(1, v.size() - 2));
  }
  return std::string(v);
}

// nullopt marks a line that Parse skips while Save still writes its raw bytes.
std::optional<std::string> Decode(const std::string& raw, bool utf16) {
  if (raw.empty()) return std::string();
  auto text = platform::ToUtf8(raw, utf16 ? kUtf16 : kAnsiCodePage);
  if (!text) return std::nullopt;
  return *text;
}

std::optional<std::string> Encode(const std::string& text, bool utf16) {
  if (text.empty()) return std::string();
  auto raw = platform::FromUtf8(text, utf16 ? kUtf16 : kAnsiCodePage);
  if (!raw) return std::nullopt;
  return *raw;
}

}  // namespace

// Triple quotes are tested first because they are the only enclosure that Parse follows across
// lines; a`b; gets them although it also holds a semicolon. A value that itself starts and ends
// with quotes can pass unchanged and lose them on reading, which Set detects.
std::string EncloseProfileValue(std::string_view v) {
  const std::string s(v);
  if (v.find_first_of("\n`") != std::string_view::npos) return "\"\"\"" + s + "\"\"\"";
  if (v.find_first_of("#;") != std::string_view::npos) return "`" + s + "`";
  if (!v.empty() && (IsSpace(v.front()) || IsSpace(v.back()))) return "\"" + s + "\"";
  return s;
}

ProfileFile ProfileFile::Load(const std::string& path) {
  ProfileFile profile;
  const std::string native = ToNativePath(path);
  // Only a file is read: a write in place of a folder fails anyway.
  auto info = platform::LookAt(native);
  if (!info) {
    profile.unreadable_ = info.error();
    return profile;
  }
  // Leaves unreadable_ unset, so a later Save goes on to the write.
  if (!info->IsRegular()) return profile;
  auto read = platform::ReadFileBytes(native);
  if (!read) {
    // Gone meanwhile is missing; any other failure leaves a file that Save must not replace.
    if (read.error() != std::errc::no_such_file_or_directory) profile.unreadable_ = read.error();
    return profile;
  }
  const std::string& bytes = *read;
  profile.exists_ = true;
  profile.utf16_ = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const std::size_t unit = profile.utf16_ ? 2 : 1;
  // A UTF-16 file of an odd length cannot be rewritten without shifting what follows.
  profile.odd_utf16_ = profile.utf16_ && bytes.size() % 2 != 0;
  std::size_t start = profile.utf16_ ? 2 : 0;
  // In UTF-16 the second byte must be zero as well: the bytes 0A 01 are another character, not a
  // line feed.
  auto is_unit = [&](std::size_t at, char c) {
    return at + unit <= bytes.size() && bytes[at] == c && (unit == 1 || bytes[at + 1] == '\0');
  };
  while (start < bytes.size()) {
    std::size_t end = start;
    while (end < bytes.size() && !is_unit(end, '\n')) end += unit;
    Line line;
    // In a UTF-16 file of odd length, end can step one past the last byte: with 11 bytes and a
    // last line at 10 it becomes 12, and is cut back to 11.
    std::size_t body_end = std::min(end, bytes.size());
    const bool has_end = end < bytes.size();
    // A CR belongs to the line end only when an LF follows. The length test keeps the look back
    // inside this line; for an LF at offset 0 the subtraction would wrap around.
    if (has_end && body_end >= start + unit && is_unit(body_end - unit, '\r')) body_end -= unit;
    line.raw = bytes.substr(start, body_end - start);
    // For "[A]\r\nx=1", end is 4 and body_end 3: raw is "[A]", raw_end the two bytes at 3 and 4,
    // and the next line starts at 5.
    const std::size_t next = std::min(end + unit, bytes.size());
    line.raw_end = bytes.substr(body_end, next - body_end);
    line.text = Decode(line.raw, profile.utf16_);
    profile.lines_.push_back(std::move(line));
    start = next;
  }
  return profile;
}

std::string ProfileFile::EndText(const Line& line) const {
  if (line.changed) return line.end;
  std::string end;
  // Dropping the zero bytes turns the UTF-16 bytes 0D 00 0A 00 into CR LF; raw_end holds nothing
  // but line end characters.
  for (char c : line.raw_end) {
    if (c != '\0') end.push_back(c);
  }
  return end;
}

std::vector<ProfileFile::Section> ProfileFile::Parse() const {
  std::vector<Section> sections;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].text) continue;
    const std::string_view t = Trim(*lines_[i].text);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      const std::size_t close = t.find(']');
      // Without a closing bracket the rest of the line is the name, so "[A" opens A. Text after
      // the bracket is ignored.
      const std::string_view name = t.substr(1, close == t.npos ? t.npos : close - 1);
      sections.push_back({std::string(Trim(name)), i, {}});
      continue;
    }
    const std::size_t eq = t.find('=');
    // Lines without "=" and keys above the first section belong to no entry. They stay in lines_
    // and are saved as they are.
    if (eq == t.npos || sections.empty()) continue;
    Entry entry{i, i, std::string(Trim(t.substr(0, eq))), ""};
    std::string raw(Trim(t.substr(eq + 1)));
    // A bare """ counts as open: below 6 characters the opening quotes would be taken for the
    // closing ones.
    if (raw.starts_with(kTripleQuote) && !(raw.size() >= 6 && raw.ends_with(kTripleQuote))) {
      // A value in three double quotes that holds line breaks runs on to the closing quotes. Its
      // first line is kept whole: blanks before the line break are part of the value.
      const std::string& text = *lines_[i].text;
      // t points into text, so the pointer difference is the indentation that Trim removed. For "
      // k = " and a value, that is 2, eq is 2, and the value is taken from offset 5, just after
      // the "=".
      const std::size_t value_at = static_cast<std::size_t>(t.data() - text.data()) + eq + 1;
      std::string joined(TrimFront(std::string_view(text).substr(value_at)));
      // If the closing quotes never come, or a line that does not decode is in the way, raw and
      // last_line stay as they were and the value is the first line alone.
      for (std::size_t j = i + 1; j < lines_.size() && lines_[j].text; ++j) {
        joined += EndText(lines_[j - 1]) + *lines_[j].text;
        const std::string_view closed = Trim(joined);
        if (closed.size() >= 6 && closed.ends_with(kTripleQuote)) {
          raw = std::string(closed);
          entry.last_line = j;
          break;
        }
      }
    }
    entry.value = Unenclose(raw);
    // Skips the lines the value used up; otherwise a "[B]" inside a quoted value would open a
    // section.
    i = entry.last_line;
    sections.back().entries.push_back(std::move(entry));
  }
  return sections;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
  for (const Section& s : Parse()) {
    if (!SameName(s.name, section)) continue;
    for (const Entry& e : s.entries) {
      if (SameName(e.key, key)) return e.value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ProfileFile::LineEnd() const {
  // The first line that has an end decides for the whole file, so in a file of mixed ends added
  // lines follow the first.
  for (const Line& line : lines_) {
    const std::string end = EndText(line);
    if (!end.empty()) return end;
  }
  return "\r\n";
}

std::map<std::pair<std::string, std::string>, std::string> ProfileFile::AllValues() const {
  std::map<std::pair<std::string, std::string>, std::string> values;
  std::set<std::string> seen;  // only the first section of a name counts
  for (const Section& s : Parse()) {
    const std::string name = LowerCaseCopy(s.name);
    if (!seen.insert(name).second) continue;
    // emplace keeps the entry already there, so the first of two equal keys wins, as in Get.
    for (const Entry& e : s.entries) values.emplace(std::pair(name, LowerCaseCopy(e.key)), e.value);
  }
  return values;
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Taken before the edit: the expected result is the old values with this one key set. Key "k=v"
  // with value "1" is written as "k=v=1" and reads back as k holding "v=1", so the maps differ and
  // Set refuses.
  auto want = AllValues();
  want[{LowerCaseCopy(section), LowerCaseCopy(key)}] = std::string(value);
  std::vector<Line> before = lines_;
  Replace(section, key, value);
  if (AllValues() == want) return true;
  // Read back otherwise, or another key would change: the profile stays as it was.
  lines_ = std::move(before);
  return false;
}

void ProfileFile::Replace(std::string_view section, std::string_view key, std::string_view value) {
  const std::string file_end = LineEnd();
  // New lines for "key=value" (several when the value holds line breaks), the last one ending in
  // `last_end`.
  auto make_lines = [](const std::string& text, const std::string& last_end) {
    std::vector<Line> made;
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = text.find('\n', start);
      Line line;
      line.changed = true;
      // "a\r\nb" gives "a" ending in CR LF and "b" ending in last_end. The value's own breaks are
      // kept as they are, whatever line end the file uses.
      std::string piece = text.substr(start, nl == text.npos ? text.npos : nl - start);
      if (nl == text.npos) {
        line.end = last_end;
      } else if (piece.ends_with('\r')) {
        piece.pop_back();
        line.end = "\r\n";
      } else {
        line.end = "\n";
      }
      line.text = std::move(piece);
      made.push_back(std::move(line));
      if (nl == text.npos) return made;
      start = nl + 1;
    }
  };
  auto insert_after = [&](std::size_t at, const std::vector<Line>& made) {
    Line& before = lines_[at];
    if (EndText(before).empty()) {  // the file's last line had no end
      // A stray CR at its end stays in the line: a lone LF after it would make the two one line
      // end, and the line (a closing quote, say) would read otherwise than before.
      std::string end = file_end;
      if (end == "\n" && before.text && before.text->ends_with('\r')) end = "\r\n";
      // A changed line keeps its end as UTF-8 until Save encodes it; an untouched one is saved
      // from raw bytes, so its new end must be in the file's encoding already.
      if (before.changed) {
        before.end = end;
      } else {
        before.raw_end = Encode(end, utf16_).value_or("");
      }
    }
    // This may move the lines in memory, so the reference taken above must not be used after it.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at + 1), made.begin(), made.end());
  };
  const std::string key_line = std::string(key) + "=" + EncloseProfileValue(value);
  // Parse returns copies, so the entries stay valid while lines_ is edited; their line numbers fit
  // only until the first edit, and each edit returns at once.
  for (const Section& s : Parse()) {
    if (!SameName(s.name, section)) continue;
    for (const Entry& e : s.entries) {
      if (!SameName(e.key, key)) continue;
      // Keeps the key's spelling from the file and the end of the old last line, even when it had
      // none. Built before the erase, which removes the line that the end is read from.
      const std::vector<Line> made =
          make_lines(e.key + "=" + EncloseProfileValue(value), EndText(lines_[e.last_line]));
      const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(e.first_line);
      lines_.erase(first, first + static_cast<std::ptrdiff_t>(e.last_line - e.first_line + 1));
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(e.first_line), made.begin(),
                    made.end());
      return;
    }
    // Placed after the last entry rather than before the next header, so blank lines between
    // sections stay behind the new key.
    insert_after(s.entries.empty() ? s.header_line : s.entries.back().last_line,
                 make_lines(key_line, file_end));
    return;
  }
  std::vector<Line> made = make_lines("[" + std::string(section) + "]", file_end);
  for (Line& line : make_lines(key_line, file_end)) made.push_back(std::move(line));
  // An empty profile has no last line to insert after, and size() - 1 would wrap around.
  if (lines_.empty()) {
    lines_ = std::move(made);
  } else {
    insert_after(lines_.size() - 1, made);
  }
}

std::error_code ProfileFile::Save(const std::string& path) const {
  // A file that could not be read would lose every other line.
  if (unreadable_) return unreadable_;
  const std::error_code unencodable = std::make_error_code(std::errc::illegal_byte_sequence);
  if (odd_utf16_) return unencodable;
  // Load starts after these two bytes and keeps them in no line, so they are put back here.
  std::string bytes = utf16_ ? std::string("\xFF\xFE") : std::string();
  for (const Line& line : lines_) {
    if (!line.changed) {
      bytes += line.raw + line.raw_end;
      continue;
    }
    auto raw = Encode(line.text.value_or("") + line.end, utf16_);
    // Everything is encoded before the write begins, so a character that does not fit leaves the
    // file untouched.
    if (!raw) return unencodable;
    bytes += *raw;
  }
  // A later start relies on what it reads here (the installed version above all).
  return platform::WriteFileDurably(ToNativePath(path), bytes);
}

std::optional<std::string> ReadProfileString(const std::string& path, std::string_view section,
                                             std::string_view key) {
  return ProfileFile::Load(path).Get(section, key);
}

std::error_code WriteProfileString(const std::string& path, std::string_view section,
                                   std::string_view key, std::string_view value) {
  ProfileFile profile = ProfileFile::Load(path);
  // A value that would not read back is refused, and the file stays as it was.
  if (!profile.Set(section, key, value)) return std::make_error_code(std::errc::invalid_argument);
  return profile.Save(path);
}

}  // namespace brelvo
