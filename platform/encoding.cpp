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
  if (!err && iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
    err = std::error_code(errno, std::generic_category());
  }
  iconv_close(cd);
  if (err) return std::unexpected(err);
  out.resize(out.size() - dst_left);
  return out;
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
  std::memcpy(out.data(), bytes->data(), out.size() * 2);
  return out;
}

std::expected<std::string, std::error_code> Utf16ToUtf8(std::u16string_view utf16) {
  return Convert(std::string_view(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2),
                 "UTF-8", "UTF-16LE");
}

bool IsUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int more;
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
      return false;
    }
    if (end - p <= more) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= more; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
    }
    p += more + 1;
  }
  return true;
}

}  // namespace platform
