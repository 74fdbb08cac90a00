// Small text functions that the updater's modules share. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

// Decodes the hexadecimal form of an enciphered update description: every group of four hex digits
// (most significant first; a character that is no hex digit counts 0) is one UTF-16 code unit, and
// units equal to 0 add nothing. Surrogate pairs join into one character; a lone surrogate becomes
// U+FFFD. Three trailing digits decode with a fourth digit 0; one or two trailing digits make the
// text undecodable, which gives nullopt.
std::optional<std::string> DecodeHexText(std::string_view hex);

// A copy with "A".."Z" turned into "a".."z"; every other character, non-ASCII letters included,
// is kept unchanged.
std::string LowerCaseCopy(std::string_view text);

// A copy with "a".."z" turned into "A".."Z"; everything else unchanged.
std::string UpperCaseCopy(std::string_view text);

// Reads the decimal number at the text's start as the C library does: leading white space skipped,
// an optional sign, then digits up to the first other character. No digits give 0; a number beyond
// the 32-bit range saturates at its bound (so it never reads as 0).
std::int32_t ReadDecimalPrefix(std::string_view text);

// A language text with printf-style "%s" places (such as "The system must be restarted to complete
// the update of %s."): each "%s" takes the next value in turn ("%ls" and "%S" too), "%%" becomes
// "%"; a place without a value becomes empty text and every other "%" sequence stays as written,
// so a language pack can't make the formatting read what isn't there.
std::string FormatLanguageText(std::string_view format, const std::vector<std::string>& values);

}  // namespace brelvo
