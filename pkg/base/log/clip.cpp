#include "pkg/base/log/clip.h"

#include <fmt/format.h>

#include <array>

namespace pos::log {

namespace {

// Bytes that are written as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The characters with a short escape; the others below 0x20 are written as \u00XX.
constexpr std::string_view kShort = "\"\\\b\f\n\r\t";
constexpr const char* kEscaped[] = {"\\\"", "\\\\", "\\b", "\\f", "\\n", "\\r", "\\t"};

// The most bytes that the written form of a byte of `s` can take (\u00XX).
constexpr size_t kWidest = 6;

// The bytes of `s` from s[i] (a byte of 0x80 or more) that one written character stands for:
// `length` bytes of a well-formed UTF-8 sequence written as they are (`broken` false), or the
// longest part of one that is well formed so far, at least one byte, written as U+FFFD.
struct Sequence {
  size_t length;
  bool broken;
};

Sequence SequenceAt(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, true};
  }
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    const unsigned char b = at(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  return {k, k < n};
}

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// The length of s[i..) that one written character stands for, and its width as written.
struct Unit {
  size_t length;
  size_t width;
};

Unit UnitAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (kPlain[c]) return {1, 1};
  if (c < 0x80) return {1, kShort.find(static_cast<char>(c)) != std::string_view::npos ? 2u : 6u};
  Sequence q = SequenceAt(s, i);
  return {q.length, q.broken ? kReplacement.size() : q.length};
}

// The length of the longest prefix of `s` of whole characters whose written form fits in
// `room` bytes together with `tail` more; s.size() when the written form of all of `s` fits in
// `room` alone.
size_t FittingPrefix(std::string_view s, size_t room, size_t tail) {
  size_t used = 0;
  size_t fits = 0;  // the longest prefix that fits with the tail
  for (size_t i = 0; i < s.size();) {
    Unit u = UnitAt(s, i);
    used += u.width;
    if (used > room) return fits;
    i += u.length;
    if (used + tail <= room) fits = i;
  }
  return s.size();
}

// The note that ends a cut text of `total` bytes.
std::string CutNote(size_t total) { return fmt::format("...({} bytes)", total); }

void AppendEscaped(std::string& out, std::string_view s) {
  size_t plain = 0;  // where the bytes not yet appended begin
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      Sequence q = SequenceAt(s, i);
      if (!q.broken) {
        i += q.length;
        continue;
      }
      out.append(s.substr(plain, i - plain));
      out += kReplacement;
      plain = i += q.length;
      continue;
    }
    out.append(s.substr(plain, i - plain));
    size_t k = kShort.find(static_cast<char>(c));
    if (k != std::string_view::npos) {
      out += kEscaped[k];
    } else {
      out += fmt::format("\\u{:04x}", c);
    }
    plain = ++i;
  }
  out.append(s.substr(plain));
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s, size_t limit) {
  out += '"';
  // The quotes take two bytes of the limit; a string that fits whatever it holds is not measured.
  const size_t room = limit < 2 ? 0 : limit - 2;
  if (limit == std::string_view::npos || s.size() <= room / kWidest) {
    AppendEscaped(out, s);
  } else {
    const std::string note = CutNote(s.size());
    const size_t keep = FittingPrefix(s, room, note.size());
    AppendEscaped(out, s.substr(0, keep));
    if (keep < s.size()) out += note;
  }
  out += '"';
}

std::string Clip(std::string text, size_t limit) {
  if (text.size() <= limit / kWidest) return text;
  const std::string note = CutNote(text.size());
  const size_t keep = FittingPrefix(text, limit, note.size());
  if (keep == text.size()) return text;
  text.resize(keep);
  text += note;
  return text;
}

}  // namespace pos::log
