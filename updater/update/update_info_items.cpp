// Reading REGISTRY, SECTIONS and SHORTCUTS.
#include "updater/core/constants.h"
#include "updater/core/log.h"
#include "updater/core/text_helpers.h"
#include "updater/update/description_reading.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Fills CUpdateInfo's lists of registry items, sections and shortcuts from the description, with
// small helpers that map type and window texts to fixed values and fall back to a default for
// unknown ones. On success a reader leaves the cursor on the node it was given. On a missing
// required child or a full list it logs the error and returns false with the cursor still inside,
// which ends the whole parse. Sections are kept in one flat list, where each entry carries its
// parent's name. ParseNodes calls the registry reader before its last backup count and the section
// reader after the shortcuts.
std::string RegistryType(std::string_view attribute) {
  const std::string lower = LowerCaseCopy(attribute);
  if (lower == kRegistryBinary || lower == kRegistryDword) return lower;
  return std::string(kRegistryString);
}

// The case of the text doesn't matter. A missing SHOWMODE arrives as an empty text and, like an
// unknown word, gives the normal window.
std::int32_t ShowMode(std::string_view text) {
  const std::string upper = UpperCaseCopy(text);
  if (upper == "SW_SHOWMAXIMIZED") return kShowMaximized;
  if (upper == "SW_SHOWMINNOACTIVE") return kShowMinNoActive;
  return kShowNormal;
}

}  // namespace

bool CUpdateInfo::ParseRegistry(CXmlCursor& doc) {
  doc.IntoElem();
  while (doc.FindElem("ITEM")) {
    // Read before IntoElem, while the cursor is still on ITEM. Unlike KEY and VALUE, the type is
    // not expanded.
    std::string type = RegistryType(doc.GetAttrib("type"));
    doc.IntoElem();
    std::optional<std::string> key = RequiredChild(doc, "KEY", "registry key not found");
    if (!key) return false;
    std::optional<std::string> value = RequiredChild(doc, "VALUE", "registry value not found");
    if (!value) return false;
    doc.OutOfElem();
    // Tested once the item is complete, so exactly kMaxRegistryItems items are accepted.
    if (registry_items_.size() >= static_cast<size_t>(kMaxRegistryItems)) {
      LogParseError(fmt::format("more than {} registry items", kMaxRegistryItems));
      return false;
    }
    registry_items_.push_back(
        std::make_unique<CRegistryData>(std::move(type), std::move(*key), std::move(*value)));
  }
  doc.OutOfElem();
  return true;
}

// Calls itself for the children of each section, passing the section's name as their parent. The
// depth limit keeps a deeply nested document from using up the stack.
bool CUpdateInfo::ParseSections(CXmlCursor& doc, const std::string& parent, int depth) {
  if (depth >= kMaxSectionDepth) {
    LogParseError(fmt::format("sections nested deeper than {}", kMaxSectionDepth));
    return false;
  }
  doc.IntoElem();
  while (doc.FindElem("SECTION")) {
    std::string name = ExpandText(doc.GetAttrib("name"));
    const bool check = FlagTrueUnlessFalse(ExpandText(doc.GetAttrib("check")));
    const bool enabled = FlagTrueUnlessFalse(ExpandText(doc.GetAttrib("enabled")));
    // The list is shared by all levels, so this limits the sections of the whole tree, not those
    // of one parent.
    if (sections_.size() >= static_cast<size_t>(kMaxSections)) {
      LogParseError(fmt::format("more than {} sections", kMaxSections));
      return false;
    }
    // The name is copied here, not moved, because the call below still needs it. A section is
    // stored before its children, so a parent comes ahead of them in the list.
    sections_.push_back(std::make_unique<CSectionData>(
        name, ExpandText(doc.GetAttrib("title")), ExpandText(doc.GetAttrib("version")),
        ExpandText(doc.GetAttrib("description")), parent, ExpandText(doc.GetAttrib("url")), check,
        enabled));
    if (!ParseSections(doc, name, depth + 1)) return false;
  }
  doc.OutOfElem();
  return true;
}

void CUpdateInfo::WriteSectionsLog() const {
  CLog& log = CLog::GetInstance();
  WriteLogBlockHead("SECTIONS INFO");
  for (const auto& s : sections_) {
    log.WriteFormat("name={} title={} version={} check={} enable={} desc={}", s->GetName(),
                    s->GetTitle(), s->GetVersion(), s->GetCheck() ? 1 : 0, s->GetEnabled() ? 1 : 0,
                    s->GetDescription());
  }
  log.WriteLine(kLogRule);
}

bool CUpdateInfo::ParseShortcuts(CXmlCursor& doc) {
  doc.IntoElem();
  while (doc.FindElem("SHORTCUT")) {
    doc.IntoElem();
    std::optional<std::string> target =
        RequiredChild(doc, "TARGETFILE", "shortcut targetfile not found");
    if (!target) return false;
    std::string working = ExpandedChild(doc, "WORKINGDIRECTORY").value_or("");
    std::string parameters = ExpandedChild(doc, "PARAMETERS").value_or("");
    std::string description = ExpandedChild(doc, "DESCRIPTION").value_or("");
    // A shortcut without ICONFILE takes its icon from the target. This copies the target, so it
    // must happen before the target is moved into CShortcutData.
    std::string icon = ExpandedChild(doc, "ICONFILE").value_or(*target);
    std::optional<std::string> link = RequiredChild(doc, "LINKFILE", "shortcut linkfile not found");
    // LINKFILE is required like TARGETFILE. The item is stored only at the end, so failing here
    // leaves no half-filled shortcut in the list.
    if (!link) return false;
    const std::int32_t icon_index = ReadDecimalPrefix(ExpandedChild(doc, "ICONINDEX").value_or(""));
    const std::int32_t show_mode = ShowMode(ExpandedChild(doc, "SHOWMODE").value_or(""));
    doc.OutOfElem();
    if (shortcuts_.size() >= static_cast<size_t>(kMaxShortcuts)) {
      LogParseError(fmt::format("more than {} shortcuts", kMaxShortcuts));
      return false;
    }
    shortcuts_.push_back(std::make_unique<CShortcutData>(
        std::move(*target), std::move(parameters), std::move(working), std::move(*link),
        std::move(icon), std::move(description), show_mode, icon_index));
  }
  doc.OutOfElem();
  return true;
}

}  // namespace brelvo
