/*
 * Turns hex digits into UTF-8 text, changes ASCII letter case, reads leading numbers and fills
 * "%s" places. The functions share no state; bad input is replaced, limited or copied, and only
 * DecodeHexText can refuse a text.
 */
#include "updater/core/text_helpers.h"

#include <limits>

namespace brelvo {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Picks the length by the size of the code point and puts six bits into each following byte:
// U+4E2D becomes E4 B8 AD. The caller must not pass a surrogate; DecodeHexText puts U+FFFD in its
// place.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::string> DecodeHexText(std::string_view hex) {
  const std::size_t rest = hex.size() % 4;
  if (rest == 1 || rest == 2) return std::nullopt;
  std::u16string units;
  for (std::size_t pos = 0; pos < hex.size(); pos += 4) {
    char16_t unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Past the end, which happens only with three digits left, the missing fourth digit counts
      // 0.
      const int digit = pos + i < hex.size() ? HexDigit(hex[pos + i]) : 0;
      unit = static_cast<char16_t>(unit * 16 + digit);
    }
    // Zero units go before pairs are joined, so a zero between two surrogates does not part them.
    if (unit != 0) units.push_back(unit);
  }
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string LowerCaseCopy(std::string_view text) {
  std::string out(text);
  // Bytes of non-ASCII characters in UTF-8 are 0x80 or above, so they never match the range.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string UpperCaseCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::int32_t ReadDecimalPrefix(std::string_view text) {
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // 2^31, one more than the largest result, because the smallest result is -2^31.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Limiting after each digit keeps the 64-bit product from overflowing, however long the number
    // is.
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value == kLimit ? kLimit - 1 : value);
}

std::string FormatLanguageText(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%" at the very end has nothing behind it and is copied as it is.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    std::string_view rest = format.substr(i + 1);
    std::size_t skip = 0;
    if (rest.starts_with("s") || rest.starts_with("S")) {
      skip = 1;
    } else if (rest.starts_with("ls")) {
      skip = 2;
    } else if (rest.starts_with("%")) {
      out.push_back('%');
      ++i;
      continue;
    }
    // Only the "%" is copied here; the next rounds copy what follows, so "%d" stays "%d".
    if (skip == 0) {
      out.push_back('%');
      continue;
    }
    if (next < values.size()) out.append(values[next]);
    // Counts on even when the values have run out, so later places stay empty too.
    ++next;
    i += skip;
  }
  return out;
}

}  // namespace brelvo
