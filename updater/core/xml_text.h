// Reading a whole XML file of the updater into UTF-8 text.
#pragma once

#include <optional>
#include <string>

namespace brelvo {

// The file's bytes ("\" or "/" separators); none when it can't be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// The whole text of the file, as UTF-8, read up to its first zero character:
//  - after the byte-order mark FF FE: UTF-16 little-endian;
//  - after the byte-order mark EF BB BF, or when the bytes are valid UTF-8: UTF-8 (files the
//    updater writes itself are UTF-8 without a mark);
//  - otherwise the Windows ANSI code page (CP936).
// Empty when the file can't be read, and when the text (counted in UTF-16 units) is shorter than
// half the file's bytes minus 20: a file cut short by a zero byte is refused.
std::string LoadXmlText(const std::string& path);

// The same text without the length check: a zero byte ends the text wherever it stands.
std::string LoadXmlTextUncut(const std::string& path);

}  // namespace brelvo
