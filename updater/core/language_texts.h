// The text ids of the updater, their keys in a language pack and their built-in English texts.
#pragma once

#include <string_view>

namespace brelvo {

// One text: its id (10001-10175), the element name that holds it in a pack ("IDS_GENERAL_OK")
// and the built-in English text, with the printf-style placeholders its callers fill ("\n" is a
// line break).
struct LanguageText {
  int id;
  std::string_view key;
  std::string_view english;
};

// The key of the id, or empty text for an id without one.
std::string_view LanguageKeyOf(int id);

// The built-in English text of the id, or empty text for an unknown id.
std::string_view EnglishTextOf(int id);

// Number of known ids (164).
int LanguageTextCount();

}  // namespace brelvo
