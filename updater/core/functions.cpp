/*
 * Reads facts out of short texts (versions, registry paths, addresses, messages) and looks up
 * running processes by file name. A version comparison finds each side's separator, splits both
 * texts, reads the parts as numbers and lets the first difference decide. The process lookup first
 * asks which Windows version runs and picks the matching search. The text operations keep no state
 * between calls; the comparison also writes a log line.
 */
#include "updater/core/functions.h"

#include <vector>

#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/process_helpers.h"
#include "updater/core/text_helpers.h"

namespace brelvo {

namespace {

constexpr size_t kMaxVersionParts = 50;
// Tried in this order, not by place in the text: "1.2-3" splits at "." into "1" and "2-3".
constexpr std::string_view kVersionSeparators[] = {".", ",", "_", "|", "-", " "};

std::vector<std::string> SplitVersion(std::string_view text, const std::string& separator) {
  std::vector<std::string> parts;
  // An empty separator would match at start each time without moving it, giving 50 empty parts.
  if (separator.empty()) {
    parts.emplace_back(text);
  } else {
    size_t start = 0;
    // Text after the 50th separator is dropped.
    while (parts.size() < kMaxVersionParts) {
      size_t at = text.find(separator, start);
      if (at == std::string_view::npos) {
        parts.emplace_back(text.substr(start));
        break;
      }
      parts.emplace_back(text.substr(start, at - start));
      start = at + separator.size();
    }
  }
  // Spaces go only after the split, because a space can be the separator itself.
  for (std::string& p : parts) std::erase(p, ' ');
  return parts;
}

bool UsesNtFamily() {
  std::string name;
  int platform_id = 0;
  int code = GetWindowsVersionName(name, platform_id);
  return code == kWindowsNt3 || code == kWindowsNt4;
}

}  // namespace

CFunctions& CFunctions::GetInstance() {
  static CFunctions functions;
  return functions;
}

bool CFunctions::IsApplicationRunning(const std::string& path) const {
  std::string name = LowerCaseCopy(CPaths::GetFileName(path));
  return UsesNtFamily() ? FindProcessNT(name) : FindProcess(name);
}

std::string CFunctions::GetVersionSeparator(std::string_view version) const {
  for (std::string_view sep : kVersionSeparators) {
    if (version.find(sep) != std::string_view::npos) return std::string(sep);
  }
  return "";
}

int CFunctions::CompareVersions(std::string_view a, std::string_view b) const {
  std::string sep_a = GetVersionSeparator(a);
  std::string sep_b = GetVersionSeparator(b);
  CLog::GetInstance().WriteFormat("Local/Cloud version:{}-{}", b, a);
  std::vector<std::string> parts_a = SplitVersion(a, sep_a);
  std::vector<std::string> parts_b = SplitVersion(b, sep_b);
  // For "1.10" and "1.9" the first parts tie and 10 > 9 gives 1, where a plain text comparison
  // would say lower.
  for (size_t i = 0; i < kMaxVersionParts; ++i) {
    std::int32_t na = i < parts_a.size() ? ReadDecimalPrefix(parts_a[i]) : 0;
    std::int32_t nb = i < parts_b.size() ? ReadDecimalPrefix(parts_b[i]) : 0;
    if (na < nb) return 2;
    if (na > nb) return 1;
  }
  return 0;
}

std::string CFunctions::GetRegistryRootKey(std::string_view path) const {
  return std::string(path.substr(0, path.find('\\')));
}

std::string CFunctions::GetRegistrySubKey(std::string_view path) const {
  size_t first = path.find('\\');
  if (first == std::string_view::npos) return std::string(path);
  std::string_view rest = path.substr(first + 1);
  size_t last = rest.rfind('\\');
  // With a single "\", as in "ROOT\Name", there is nothing to cut and "Name" stays, the same text
  // GetRegistryValueName gives.
  if (last != std::string_view::npos && last >= 1) rest = rest.substr(0, last);
  return std::string(rest);
}

std::string CFunctions::GetRegistryValueName(std::string_view path) const {
  size_t last = path.rfind('\\');
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

bool CFunctions::IsUrl(std::string_view text) const {
  return text.starts_with("http") || text.starts_with("www");
}

std::string CFunctions::CutBracketSuffix(std::string_view text) const {
  size_t bracket = text.rfind('(');
  if (bracket == std::string_view::npos) return std::string(text);
  std::string_view kept = text.substr(0, bracket);
  // Leaves "Can't connect" of "Can't connect (12029)"; a text without "(" keeps its trailing
  // spaces.
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\r' ||
                           kept.back() == '\n')) {
    kept.remove_suffix(1);
  }
  return std::string(kept);
}

}  // namespace brelvo
