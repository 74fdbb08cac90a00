#include "updater/update/restore_info.h"

#include <fmt/format.h>

#include <string>

#include "platform/durable_write.h"
#include "platform/encoding.h"
#include "updater/core/constants.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/core/xml_cursor.h"
#include "updater/core/xml_text.h"
#include "updater/update/description_reading.h"
#include "updater/update/installed_sections.h"

namespace brelvo {

namespace {

std::string Esc(std::string_view text) { return EscapeXmlAttribute(text); }

}  // namespace

CRestoreActionCopy::CRestoreActionCopy(std::string old_path, std::string new_path)
    : CRestoreActionBase(ROLLBACKACTION_COPY),
      old_(std::move(old_path)),
      new_(std::move(new_path)) {}

std::string CRestoreActionCopy::GetActionLine() const {
  return fmt::format("    <ACTION type=\"copy\" old=\"{}\" new=\"{}\" />\r\n", Esc(old_),
                     Esc(new_));
}

CRestoreActionDelete::CRestoreActionDelete(std::string location)
    : CRestoreActionBase(ROLLBACKACTION_DELETE), location_(std::move(location)) {}

std::string CRestoreActionDelete::GetActionLine() const {
  return fmt::format("    <ACTION type=\"delete\" location=\"{}\" />\r\n", Esc(location_));
}

CRestoreActionRegistry::CRestoreActionRegistry(std::string key, std::string value,
                                               std::optional<RegistryPrior> prior)
    : CRestoreActionBase(ROLLBACKACTION_REGISTRY),
      key_(std::move(key)),
      value_(std::move(value)),
      prior_(std::move(prior)) {}

std::string CRestoreActionRegistry::GetActionLine() const {
  std::string extra;
  if (prior_) {
    extra = fmt::format(" valuetype=\"{}\" existed=\"{}\"", Esc(prior_->type),
                        prior_->existed ? "true" : "false");
  }
  return fmt::format("    <ACTION type=\"registry\" key=\"{}\" value=\"{}\"{} />\r\n", Esc(key_),
                     Esc(value_), extra);
}

CRestoreActionUnregister::CRestoreActionUnregister(std::string file)
    : CRestoreActionBase(ROLLBACKACTION_UNREGISTER), file_(std::move(file)) {}

std::string CRestoreActionUnregister::GetActionLine() const {
  return fmt::format("    <ACTION type=\"unregister\" file=\"{}\" />\r\n", Esc(file_));
}

CRestoreInfo& CRestoreInfo::GetInstance() {
  static CRestoreInfo info;
  static const bool registered = (RegisterResetForTests([] { info.Reset(); }), true);
  (void)registered;
  return info;
}

std::string CRestoreInfo::DefaultPath() {
  return CPaths::GetInstance().GetUpdaterTempRoot() + std::string(kFileRestoreInfo);
}

void CRestoreInfo::Clear() {
  sections_.clear();
  actions_.clear();
}

void CRestoreInfo::Reset() {
  Clear();
  version_.clear();
}

void CRestoreInfo::AddSection(std::string name, std::string version) {
  if (sections_.size() >= static_cast<size_t>(kMaxSections)) {
    CLog::GetInstance().WriteFormat("CRestoreInfo -> more than {} sections, {} ignored",
                                    kMaxSections, name);
    return;
  }
  sections_.push_back({std::move(name), std::move(version)});
}

void CRestoreInfo::AddAction(std::unique_ptr<CRestoreActionBase> action) {
  if (actions_.size() >= static_cast<size_t>(kMaxActions)) {
    CLog::GetInstance().WriteFormat("CRestoreInfo -> more than {} actions, {} ignored", kMaxActions,
                                    RollbackActionName(action->GetKind()));
    return;
  }
  actions_.push_back(std::move(action));
}

void CRestoreInfo::Build() {
  Clear();
  version_ = CSettings::GetInstance().GetAppVersion();
  const CInstalledSections& installed = CInstalledSections::GetInstance();
  for (int i = 0; i < installed.GetCount(); ++i) {
    CInstalledSection s = installed.GetEntry(i);
    AddSection(std::move(s.name), std::move(s.version));
  }
  const CRestoreJournal& journal = CRestoreJournal::GetInstance();
  // The installation's backup of the settings file serves its rollback (install_version.h); a
  // restore writes the earlier version itself and keeps the other settings as they are.
  const std::string settings = ToNativePath(CRunState::GetInstance().GetSettingsFile());
  auto is_settings = [&](const std::string& path) {
    return !settings.empty() && ToNativePath(path) == settings;
  };
  for (int i = 0; i < journal.GetEntryCount(); ++i) {
    const CJournalEntry& e = journal.GetEntry(i);
    if ((e.kind == ROLLBACKACTION_COPY && is_settings(e.second)) ||
        (e.kind == ROLLBACKACTION_DELETE && is_settings(e.first))) {
      continue;
    }
    switch (e.kind) {
      case ROLLBACKACTION_COPY:
        AddAction(std::make_unique<CRestoreActionCopy>(e.first, e.second));
        break;
      case ROLLBACKACTION_DELETE:
        AddAction(std::make_unique<CRestoreActionDelete>(e.first));
        break;
      case ROLLBACKACTION_REGISTRY:
        AddAction(std::make_unique<CRestoreActionRegistry>(e.first, e.second, e.prior));
        break;
      case ROLLBACKACTION_UNREGISTER:
        AddAction(std::make_unique<CRestoreActionUnregister>(e.first));
        break;
      default:
        break;
    }
  }
}

std::string CRestoreInfo::GetText() const {
  std::string text = fmt::format("<RESTOREINFO version=\"{}\">\r\n  <SECTIONS>\r\n", Esc(version_));
  for (const CRestoreSection& s : sections_) {
    text +=
        fmt::format("    <SECTION name=\"{}\" version=\"{}\" />\r\n", Esc(s.name), Esc(s.version));
  }
  text += "  </SECTIONS>\r\n  <ACTIONS>\r\n";
  for (const auto& a : actions_) text += a->GetActionLine();
  text += "  </ACTIONS>\r\n</RESTOREINFO>";
  return text;
}

bool CRestoreInfo::Write(const std::string& path) const {
  auto utf16 = platform::FromUtf8(GetText(), "UTF-16LE");
  if (!utf16) return false;
  // On the disk with its folder entry when this returns: a cut-off write never leaves half a
  // record of the way back.
  return !platform::WriteFileDurably(ToNativePath(path), "\xff\xfe" + *utf16, 0600);
}

bool CRestoreInfo::Read(const std::string& path) {
  Clear();
  CXmlCursor doc;
  doc.SetDoc(LoadXmlText(path));
  if (!doc.FindElem("RESTOREINFO")) return false;
  version_ = doc.GetAttrib("version");
  doc.IntoElem();
  if (FindChild(doc, "SECTIONS")) {
    doc.IntoElem();
    while (doc.FindElem("SECTION")) AddSection(doc.GetAttrib("name"), doc.GetAttrib("version"));
    doc.OutOfElem();
  }
  if (FindChild(doc, "ACTIONS")) {
    doc.IntoElem();
    while (doc.FindElem("ACTION")) {
      const std::string type = doc.GetAttrib("type");
      if (type == "copy") {
        AddAction(std::make_unique<CRestoreActionCopy>(doc.GetAttrib("old"), doc.GetAttrib("new")));
      } else if (type == "delete") {
        AddAction(std::make_unique<CRestoreActionDelete>(doc.GetAttrib("location")));
      } else if (type == "registry") {
        std::optional<RegistryPrior> prior;
        if (const std::string value_type = doc.GetAttrib("valuetype"); !value_type.empty()) {
          prior = RegistryPrior{value_type, doc.GetAttrib("existed") != "false"};
        }
        AddAction(std::make_unique<CRestoreActionRegistry>(doc.GetAttrib("key"),
                                                           doc.GetAttrib("value"), prior));
      } else if (type == "unregister") {
        AddAction(std::make_unique<CRestoreActionUnregister>(doc.GetAttrib("file")));
      }
    }
    doc.OutOfElem();
  }
  return true;
}

}  // namespace brelvo
