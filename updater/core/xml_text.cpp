/*
 * Turns the bytes of an XML file into UTF-8 text, choosing the encoding from the byte-order mark
 * or from whether the bytes are valid UTF-8. ReadXmlFile does the work for both loaders and also
 * hands back the file's size, which LoadXmlText compares with the length of the text. Failures to
 * read or convert end as an empty string in both.
 */
#include "updater/core/xml_text.h"

#include <optional>

#include "platform/encoding.h"
#include "platform/file_system.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

// Number of UTF-16 code units of valid UTF-8 text.
size_t Utf16Length(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes (10xxxxxx) are not counted. A lead byte from F0 up starts a character
    // that needs a surrogate pair, hence 2: a 4-byte character gives 2 units, a 3-byte one gives
    // 1.
    if ((c & 0xc0) != 0x80) units += (c >= 0xf0) ? 2 : 1;
  }
  return units;
}

// The file's text (steps of LoadXmlText before its length check) and the number of bytes read;
// none when the file can't be read or converted.
std::optional<std::string> ReadXmlFile(const std::string& path, size_t& read) {
  std::optional<std::string> whole = ReadFileBytes(path);
  if (!whole) return std::nullopt;
  const std::string& bytes = *whole;
  read = bytes.size();

  // Tested before the cut at a zero byte, because plain letters in UTF-16 have a zero high byte.
  if (read >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe') {
    std::u16string units;
    for (size_t i = 2; i + 1 < read; i += 2) {
      char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    auto utf8 = platform::Utf16ToUtf8(units);
    if (!utf8) return std::nullopt;
    return std::move(*utf8);
  }
  std::string raw = bytes.substr(0, bytes.find('\0'));
  if (raw.starts_with("\xef\xbb\xbf")) raw.erase(0, 3);
  if (platform::IsUtf8(raw)) return raw;
  auto utf8 = platform::ToUtf8(raw, "CP936");
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::string& path) {
  auto bytes = platform::ReadFileBytes(ToNativePath(path));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string LoadXmlText(const std::string& path) {
  size_t read = 0;
  std::optional<std::string> text = ReadXmlFile(path, read);
  if (!text) return "";
  // Signed, since small files go below zero: 10 bytes give 5 - 20 = -15, which any text meets.
  const long long min_units = static_cast<long long>(read / 2) - 20;
  if (static_cast<long long>(Utf16Length(*text)) < min_units) return "";
  return std::move(*text);
}

std::string LoadXmlTextUncut(const std::string& path) {
  size_t read = 0;
  return ReadXmlFile(path, read).value_or("");
}

}  // namespace brelvo
