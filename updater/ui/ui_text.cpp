/*
 * Looks up language texts by id, fills their printf-style places and, going the other way,
 * recovers a file name from a filled action text. FormatId joins the lookup to FormatText, which
 * copies the characters and arguments itself and calls no printf. The functions keep no state; the
 * texts come from the CLanguage singleton.
 */
#include "updater/ui/ui_text.h"

#include <cstring>
#include <vector>

#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/paths.h"

namespace brelvo {

QString Text(int id) { return Q(CLanguage::GetInstance().GetText(id)); }

// With the format "%s (copy)", the text "/opt/app/till.so (copy)" loses " (copy)" at its end and
// gives "till.so". The first match in the list's order wins.
std::string ActionFileName(const std::string& text) {
  static constexpr int kActionTexts[] = {
      IDS_ACTION_COPY,   IDS_ACTION_DELETE,   IDS_ACTION_RUN,        IDS_ACTION_UNZIP,
      IDS_ACTION_BACKUP, IDS_ACTION_REGISTER, IDS_ACTION_SETFILEATTR};
  for (int id : kActionTexts) {
    const std::string format = CLanguage::GetInstance().GetText(id);
    const std::size_t at = format.find("%s");
    if (at == std::string::npos) continue;
    const std::string_view before = std::string_view(format).substr(0, at);
    const std::string_view after = std::string_view(format).substr(at + 2);
    if (before.empty() && after.empty()) continue;  // "%s" alone takes nothing off
    // The strict size test leaves at least one character for the path and keeps the unsigned
    // length below from wrapping around.
    if (text.size() > before.size() + after.size() && text.starts_with(before) &&
        text.ends_with(after)) {
      return CPaths::GetFileName(
          std::string_view(text).substr(before.size(), text.size() - before.size() - after.size()));
    }
  }
  return CFunctions::GetInstance().CutBracketSuffix(CPaths::GetFileName(text));
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> values(args);
  std::size_t next = 0;
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // j looks ahead while i stays on the '%', so an unknown sequence can be kept whole. Width and
    // precision are skipped, not applied: "%5d" with "7" gives "7".
    std::size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) ++j;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && format[j] == '.') {
      ++j;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    }
    while (j < format.size() && std::strchr("hlLqjzt", format[j]) != nullptr) ++j;
    if (j < format.size() && std::strchr("sdiucS", format[j]) != nullptr) {
      if (next < values.size()) out += values[next];
      ++next;
      i = j + 1;
      continue;
    }
    out += '%';  // not a conversion this updater fills: kept as written
    ++i;
  }
  return out;
}

QString FormatId(int id, std::initializer_list<std::string_view> args) {
  return Q(FormatText(CLanguage::GetInstance().GetText(id), args));
}

// 0x00ff8000 gives red 0, green 128, blue 255.
QColor ToQColor(ColorRef color) {
  return QColor(static_cast<int>(color & 0xff), static_cast<int>((color >> 8) & 0xff),
                static_cast<int>((color >> 16) & 0xff));
}

}  // namespace brelvo
