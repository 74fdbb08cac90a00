// The enciphered form of an update description: "enc", then AES-128 in ECB mode over the
// description written as groups of four hex digits (one UTF-16 code unit each), completed with
// zero bytes to whole blocks. The 16-character key is a setting of the build and is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvo {

// The three bytes that mark an enciphered description.
inline constexpr std::string_view kEncipheredMark = "enc";

// The description text (UTF-8) of the ciphertext that follows the mark. None when the ciphertext
// is empty or no whole number of 16-byte blocks, or when its plaintext (up to the first zero
// byte) is no whole number of four-hex-digit groups.
std::optional<std::string> DecipherDescription(std::string_view ciphertext);

}  // namespace brelvo
