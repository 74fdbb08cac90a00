/*
 * Keeps the list of installed sections in memory and moves it to and from an XML file. Read
 * appends to the list and Write saves all of it, so a caller that wants just the file's content
 * calls Reset first. Lookups scan the entries in order and compare them with a lower-cased name.
 */
#include "updater/update/installed_sections.h"

#include <fmt/format.h>

#include <string>

#include "platform/durable_write.h"
#include "platform/file_system.h"
#include "updater/core/constants.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/core/text_helpers.h"
#include "updater/core/text_replace.h"
#include "updater/core/xml_cursor.h"
#include "updater/core/xml_text.h"
#include "updater/update/description_reading.h"

namespace brelvo {

CInstalledSections& CInstalledSections::GetInstance() {
  static CInstalledSections sections;
  // A static initialiser runs once, so the reset is registered a single time however often the
  // list is asked for.
  static const bool registered = (RegisterResetForTests([] { sections.Reset(); }), true);
  (void)registered;
  return sections;
}

std::string CInstalledSections::FilePath() {
  std::string name = CSettings::GetInstance().GetAppName();
  for (char& c : name) {
    // The name "../x/y" becomes ".._x_y", which can no longer lead out of the folder.
    if (c == '/' || c == '\\') c = '_';
  }
  std::string file(kFileInstalledSections);
  ReplaceAll(file, "%name%", name);
  return CPaths::GetInstance().GetUpdaterRoot() + file;
}

std::string CInstalledSections::GetVersion(std::string_view name) const {
  const std::string lower = LowerCaseCopy(name);
  for (const CInstalledSection& e : entries_) {
    // The stored name is compared as it stands. An entry read from a file as "Core" is therefore
    // not found by any spelling, since the argument becomes "core".
    if (e.name == lower) return e.version;
  }
  return "0.0.0.0";
}

void CInstalledSections::Append(std::string name, std::string version) {
  // The limit covers entries from a file as well: Read drops the surplus with a log line each and
  // still succeeds.
  if (entries_.size() >= static_cast<size_t>(kMaxEntries)) {
    CLog::GetInstance().WriteFormat("CInstalledSections -> more than {} sections, {} ignored",
                                    kMaxEntries, name);
    return;
  }
  entries_.push_back({std::move(name), std::move(version)});
}

void CInstalledSections::SetVersion(std::string_view name, std::string_view version) {
  std::string lower = LowerCaseCopy(name);
  for (CInstalledSection& e : entries_) {
    if (e.name == lower) {
      e.version = std::string(version);
      return;
    }
  }
  Append(std::move(lower), std::string(version));
}

std::expected<void, std::string> CInstalledSections::Read(const std::string& path) {
  const std::string native = ToNativePath(path);
  auto at = platform::LookAt(native, false);
  // A look that fails is not taken for a missing file; it goes on to the read, which gives the
  // reason.
  if (at && !at->Exists()) return {};  // never written: no section installed yet
  auto bytes = platform::ReadFileBytes(native);
  if (!bytes) return std::unexpected("it cannot be read: " + bytes.error().message());
  if (bytes->empty()) return std::unexpected("it is empty");
  const std::string text = LoadXmlText(path);
  CXmlCursor doc;
  // The whole text is parsed before the first Append, so a refused file leaves the list as it was.
  if (text.empty() || !doc.SetDoc(text)) {
    return std::unexpected("it is no well-formed XML (it may have been cut short)");
  }
  if (!doc.FindElem("SECTIONS")) return std::unexpected("it holds no SECTIONS");
  doc.IntoElem();
  while (doc.FindElem("SECTION")) Append(doc.GetAttrib("name"), doc.GetAttrib("version"));
  return {};
}

bool CInstalledSections::Write(const std::string& path) const {
  // Success with nothing written: an emptied list does not clear the sections saved earlier.
  if (entries_.empty()) return true;
  std::string text = "<?xml version=\"1.0\" ?>\r\n<SECTIONS>\r\n";
  for (const CInstalledSection& e : entries_) {
    text += fmt::format("  <SECTION name=\"{}\" version=\"{}\" />\r\n", EscapeXmlAttribute(e.name),
                        EscapeXmlAttribute(e.version));
  }
  text += "</SECTIONS>\r\n";
  return !platform::WriteFileDurably(ToNativePath(path), text, 0600);
}

}  // namespace brelvo
