// Texts, numbers and colours as the updater's windows show them: language texts by IDS_ id,
// printf-style formats filled safely, settings colours as Qt colours.
#pragma once

#include <QColor>
#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

#include "updater/core/settings.h"

namespace brelvo {

// The language text of an IDS_ id (CLanguage::GetText) as a QString.
QString Text(int id);

// UTF-8 text to QString.
inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Fills a printf-style format that may come from a language pack: each "%s", "%d", "%i", "%u"
// or "%c" (flags, width, precision and length letters allowed in between) takes the next of
// `args` as text, "%%" gives "%", and any other "%" sequence stays as written. A conversion
// without an argument left gives empty text. Nothing is ever read beyond `args`, so a pack
// cannot make the format read memory.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

// FormatText over the language text of `id`, as a QString.
QString FormatId(int id, std::initializer_list<std::string_view> args);

// The name of the file that an error or a warning of the update names. Its text is a path, or
// the text of the action that failed, which an action text of the pack (IDS_ACTION_COPY
// "%s (copy)" and the others) builds around the file's path: the words that the matching action
// text puts around it are taken off, whatever brackets they use, and the path's last part is
// kept. A text that no action text matches is cut at its last "(" (CutBracketSuffix).
std::string ActionFileName(const std::string& text);

// A Windows colour value (red in the low byte) as a Qt colour.
QColor ToQColor(ColorRef color);

}  // namespace brelvo
