#include "updater/core/command_line_parser.h"

#include <algorithm>
#include <vector>

#include "updater/core/text_helpers.h"

namespace brelvo {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerCaseCopy(a) == LowerCaseCopy(b);
}

}  // namespace

void CommandLineParser::Clear() {
  definition_count_ = 0;
  given_count_ = 0;
}

bool CommandLineParser::AddParameter(const CommandLineParameter& definition) {
  if (definition_count_ >= kMaxParameters) return false;
  definitions_[definition_count_++] = {definition.name, "", definition.expectsValue,
                                       definition.type};
  return true;
}

CommandLineParameter CommandLineParser::GetGivenParameter(int index) const {
  if (index < 0 || index >= given_count_) return {};
  return given_[index];
}

std::string_view CommandLineParser::TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view CommandLineParser::TrimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string CommandLineParser::ToLower(std::string_view text) { return LowerCaseCopy(text); }

std::string_view CommandLineParser::GetFirstToken(std::string_view text, bool quoted) {
  text = TrimSpaces(text);
  if (quoted && !text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    return close == std::string_view::npos ? text : text.substr(0, close + 1);
  }
  return text.substr(0, text.find(' '));
}

bool CommandLineParser::CheckValueType(std::string_view value, int type) {
  switch (type) {
    case kValueText:
    case kValueUnchecked:
      return true;
    case kValueInteger:
      return TrimSpaces(value) == "0" || ReadDecimalPrefix(value) != 0;
    case kValueBoolean: {
      const std::string lower = ToLower(value);
      return lower == "yes" || lower == "no" || lower == "true" || lower == "false" ||
             value == "1" || value == "0";
    }
    default:
      return false;
  }
}

int CommandLineParser::FindDefinition(std::string_view word) const {
  int found = -1;
  for (int i = 0; i < definition_count_; ++i) {
    if (EqualsIgnoringCase(definitions_[i].name, word)) found = i;
  }
  if (found >= 0) return found;
  const std::string lower_word = ToLower(word);
  for (int i = 0; i < definition_count_; ++i) {
    if (lower_word.starts_with(ToLower(definitions_[i].name))) found = i;
  }
  return found;
}

void CommandLineParser::Scan(std::string_view line,
                             const std::function<void(const Found&)>& on_found,
                             const std::function<void()>& on_unknown) const {
  // The text still to be read is line[pos, end).
  std::size_t pos = 0;
  std::size_t end = line.size();
  auto trim = [&] {
    while (pos < end && line[pos] == ' ') ++pos;
    while (end > pos && line[end - 1] == ' ') --end;
  };
  while (pos < end) {
    trim();
    if (pos == end) break;  // only spaces were left
    const std::size_t word_begin = pos;
    const std::string_view word = GetFirstToken(line.substr(pos, end - pos), false);
    pos += std::min(word.size() + 1, end - pos);
    trim();

    const int index = FindDefinition(word);
    if (index < 0) {
      on_unknown();
      continue;
    }
    const CommandLineParameter& def = definitions_[index];
    Found found;
    found.definition = index;
    const std::string_view glued = word.substr(std::min(def.name.size(), word.size()));
    if (!def.expectsValue) {
      if (!glued.empty()) {
        on_unknown();
        continue;
      }
    } else if (!glued.empty()) {
      found.value = std::string(glued);
      found.glued = true;
      found.begin = word_begin + (word.size() - glued.size());
      found.end = word_begin + word.size();
    } else {
      const std::string_view token = GetFirstToken(line.substr(pos, end - pos), true);
      found.begin = pos;
      found.end = pos + token.size();
      pos += token.size();
      found.value = std::string(TrimQuotes(token));
    }
    on_found(found);
  }
}

void CommandLineParser::Parse(std::string_view command_line) {
  given_count_ = 0;
  Scan(
      command_line,
      [this](const Found& found) {
        const CommandLineParameter& def = definitions_[found.definition];
        if (def.expectsValue) {
          if (found.value.empty()) throw ValueExpectedException();
          if (!CheckValueType(found.value, def.type)) throw WrongTypeException();
        }
        AddGivenParameter(found.definition, found.value);
      },
      [] { throw UnknownParameterException(); });
}

void CommandLineParser::AddGivenParameter(int definition, std::string_view value) {
  const CommandLineParameter& def = definitions_[definition];
  for (int i = 0; i < given_count_; ++i) {
    if (EqualsIgnoringCase(given_[i].name, def.name)) throw DoubleParametersException();
  }
  // Each definition is given at most once, so the given table never overflows.
  CommandLineParameter& record = given_[given_count_++];
  record = def;
  record.value = std::string(TrimQuotes(value));
}

std::string CommandLineParser::MaskValues(
    std::string_view command_line,
    const std::function<bool(const CommandLineParameter&)>& secret) const {
  std::string out(command_line);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  Scan(
      command_line,
      [&](const Found& found) {
        if (found.end > found.begin && secret(definitions_[found.definition])) {
          spans.emplace_back(found.begin, found.end);
        }
      },
      [] {});
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    out.replace(it->first, it->second - it->first, "***");
  }
  return out;
}

}  // namespace brelvo
