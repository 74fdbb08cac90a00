/*
 * Helpers for reading an update description and reporting on it. The log functions write through
 * the CLog singleton, and FindChild moves the cursor it is given. The others only compute a result
 * from their arguments.
 */
#include "updater/update/description_reading.h"

#include "updater/core/log.h"
#include "updater/core/text_helpers.h"

namespace brelvo {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void WriteLogBlockHead(std::string_view title) {
  CLog& log = CLog::GetInstance();
  log.WriteLine("");
  log.WriteLine(title);
  log.WriteLine(kLogRule);
}

void LogParseError(std::string_view what) {
  CLog::GetInstance().WriteLine("UPDATEFILE PARSE ERROR: " + std::string(what));
}

bool FindChild(CXmlCursor& doc, std::string_view name) {
  // Starting over each time lets callers look up children in any order.
  doc.ResetMainPos();
  return doc.FindElem(name);
}

// An empty or misspelt text gives true here but false in FlagTrueOnlyForTrue.
bool FlagTrueUnlessFalse(std::string_view text) { return LowerCaseCopy(text) != "false"; }

bool FlagTrueOnlyForTrue(std::string_view text) { return LowerCaseCopy(text) == "true"; }

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (IsSeparator(folder.back())) {
    // Only one separator is dropped: "a/" and "/b" give "a/b".
    if (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
    return std::string(folder) + std::string(name);
  }
  if (!name.empty() && IsSeparator(name.front())) return std::string(folder) + std::string(name);
  const size_t last = folder.find_last_of("\\/");
  // The folder's last separator sets the style, so "C:\app" and "x" give "C:\app\x".
  const char separator = last == std::string_view::npos ? '/' : folder[last];
  return std::string(folder) + separator + std::string(name);
}

std::string EscapeXmlAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // XML parsers turn a raw tab or line break in an attribute into a space; character
      // references keep it.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace brelvo
