#include "updater/core/xml_text.h"

#include <fstream>
#include <iterator>

#include "platform/encoding.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

// Number of UTF-16 code units of valid UTF-8 text.
size_t Utf16Length(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xc0) != 0x80) units += (c >= 0xf0) ? 2 : 1;
  }
  return units;
}

}  // namespace

std::string LoadXmlText(const std::string& path) {
  std::ifstream in(ToNativePath(path), std::ios::binary);
  if (!in) return "";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "";
  const size_t read = bytes.size();

  std::string text;
  if (read >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe') {
    std::u16string units;
    for (size_t i = 2; i + 1 < read; i += 2) {
      char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    auto utf8 = platform::Utf16ToUtf8(units);
    if (!utf8) return "";
    text = std::move(*utf8);
  } else {
    std::string raw = bytes.substr(0, bytes.find('\0'));
    if (raw.starts_with("\xef\xbb\xbf")) raw.erase(0, 3);
    if (platform::Utf8ToUtf16(raw)) {
      text = std::move(raw);
    } else {
      auto utf8 = platform::ToUtf8(raw, "CP936");
      if (!utf8) return "";
      text = std::move(*utf8);
    }
  }
  const long long min_units = static_cast<long long>(read / 2) - 20;
  if (static_cast<long long>(Utf16Length(text)) < min_units) return "";
  return text;
}

}  // namespace brelvo
