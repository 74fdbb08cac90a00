// Small pieces that the readers of the update description and of the updater's own XML files
// share: child lookup, flags, log blocks, path joins and attribute escaping.
#pragma once

#include <string>
#include <string_view>

#include "updater/core/xml_cursor.h"

namespace brelvo {

// The line of 61 "=" that frames every log block.
inline constexpr std::string_view kLogRule =
    "=============================================================";

// Logs the head of a block: an empty line, the title and the rule.
void WriteLogBlockHead(std::string_view title);

// Logs "UPDATEFILE PARSE ERROR: " followed by what is wrong.
void LogParseError(std::string_view what);

// Rewinds the current level and finds the first child of that name.
bool FindChild(CXmlCursor& doc, std::string_view name);

// A flag written as text, already expanded: lower-cased, then compared exactly. Keys whose
// default is true are false only for "false"; keys whose default is false are true only for
// "true".
bool FlagTrueUnlessFalse(std::string_view text);
bool FlagTrueOnlyForTrue(std::string_view text);

// The folder and the name joined by one separator: none is added when the folder ends with "\"
// or "/" (one of two is dropped when the name also begins with one); else the folder's last
// separator kind is used ("/" when it has none). An empty folder gives the name.
std::string JoinPath(std::string_view folder, std::string_view name);

// The text with "&", "<", ">" and the double quote written as entities, and tab, CR and LF as
// character references, so that an attribute value reads back unchanged.
std::string EscapeXmlAttribute(std::string_view text);

}  // namespace brelvo
