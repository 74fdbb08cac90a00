/*
 * Converts text between UTF-8 and other charsets in two ways. The strict functions go through
 * Convert, which runs iconv over the whole input and gives either the full result or an error,
 * never a partial text. IsUtf8 and the replacing conversion use no iconv: both step through the
 * bytes with Utf8SequenceAt, so they agree on what is valid, and one stops at the first bad byte
 * where the other marks it and goes on.
 */
#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::expected<std::string, std::error_code> Convert(std::string_view in, const char* to,
                                                    const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  std::error_code err;
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        // iconv has already moved src and dst past what it converted, so the loop resumes there.
        // Growing may move the buffer, so dst is rebuilt from its offset.
        size_t used = out.size() - dst_left;
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
        continue;
      }
      err = std::error_code(errno, std::generic_category());
      break;
    }
  }
  // A call without input writes whatever closing sequence a stateful charset needs to return to
  // its initial state.
  if (!err && iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
    err = std::error_code(errno, std::generic_category());
  }
  iconv_close(cd);
  if (err) return std::unexpected(err);
  out.resize(out.size() - dst_left);
  return out;
}

// The length of the valid UTF-8 sequence at `at` (shortest forms only, no surrogates, nothing
// above U+10FFFF), or 0 when the bytes there start none.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at) {
  // Reads the first byte unchecked, so `at` must lie inside the text; both callers' loops see to
  // that.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const std::size_t left = bytes.size() - at;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t more;
  unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    more = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    more = 2;
    if (c == 0xe0) low = 0xa0;   // shorter forms exist
    if (c == 0xed) high = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    more = 3;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the later bytes are read: E2 82 at the end has left = 2 and more = 2, one
  // byte too few.
  if (left <= more) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i <= more; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return more + 1;
}

}  // namespace

std::expected<std::string, std::error_code> FromUtf8(std::string_view utf8, const char* charset) {
  return Convert(utf8, charset, "UTF-8");
}

std::expected<std::string, std::error_code> ToUtf8(std::string_view bytes, const char* charset) {
  return Convert(bytes, "UTF-8", charset);
}

std::expected<std::u16string, std::error_code> Utf8ToUtf16(std::string_view utf8) {
  auto bytes = Convert(utf8, "UTF-16LE", "UTF-8");
  if (!bytes) return std::unexpected(bytes.error());
  std::u16string out(bytes->size() / 2, u'\0');
  // The little-endian bytes become char16_t units as they are, which gives the right values on a
  // little-endian machine.
  std::memcpy(out.data(), bytes->data(), out.size() * 2);
  return out;
}

std::expected<std::string, std::error_code> Utf16ToUtf8(std::u16string_view utf16) {
  return Convert(std::string_view(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2),
                 "UTF-8", "UTF-16LE");
}

bool IsUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8SequenceAt(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u16string Utf8ToUtf16Replacing(std::string_view bytes) {
  std::u16string out;
  // Enough for any input: a sequence of 1 to 3 bytes gives one unit, one of 4 bytes gives two, and
  // a bad byte gives one.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = Utf8SequenceAt(bytes, i);
    if (n == 0) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + i);
    // The mask strips the length bits of the lead byte: 1F, 0F or 07 for n = 2, 3 or 4. E4 B8 AD
    // gives 4, then 138, then 4E2D (hexadecimal).
    char32_t cp = n == 1 ? p[0] : p[0] & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[k] & 0x3f);
    if (cp >= 0x10000) {
      // Code points past 16 bits become a surrogate pair: 1F600 less 10000 is F600, which splits
      // into D83D and DE00.
      out.push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

}  // namespace platform
