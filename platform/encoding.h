// Text encodings at the file and wire boundaries. Inside, text is UTF-8.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Converts UTF-8 text to `charset` ("GBK", "GB18030", "CP936", "UTF-16LE", ...). Fails with EILSEQ
// on text that the charset cannot hold or that is not valid UTF-8.
std::expected<std::string, std::error_code> FromUtf8(std::string_view utf8, const char* charset);

// Converts bytes in `charset` to UTF-8. Fails with EILSEQ or EINVAL on malformed input.
std::expected<std::string, std::error_code> ToUtf8(std::string_view bytes, const char* charset);

// UTF-16LE without byte-order mark, both ways.
std::expected<std::u16string, std::error_code> Utf8ToUtf16(std::string_view utf8);
std::expected<std::string, std::error_code> Utf16ToUtf8(std::u16string_view utf16);

// UTF-16 of text that may not be valid UTF-8: each byte that does not start a valid sequence (as
// IsUtf8 judges it) gives one U+FFFD, and the text after it is read on from the next byte.
std::u16string Utf8ToUtf16Replacing(std::string_view bytes);

// Whether the bytes are valid UTF-8 (shortest forms only, no surrogates, nothing above
// U+10FFFF, no character cut off at the end): exactly the text Utf8ToUtf16 accepts, without
// converting it.
bool IsUtf8(std::string_view bytes);

}  // namespace platform
