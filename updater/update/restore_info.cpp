/*
 * Builds, writes and reads the record from which an earlier version can be restored. Build gathers
 * the configured version, the installed sections and one action per journal entry; GetText renders
 * them as XML and Write stores that text as UTF-16LE. Read goes the other way and rebuilds the
 * same action objects, or leaves the record empty and returns a reason. Both directions share the
 * one process-wide CRestoreInfo and its capacities, so a Build or Read replaces what the previous
 * one left. The action line of each class and the attribute names in ReadWhole must be changed
 * together.
 */
#include "updater/update/restore_info.h"

#include <fmt/format.h>

#include <string>

#include "platform/durable_write.h"
#include "platform/encoding.h"
#include "platform/file_system.h"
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

// Every attribute value that may hold free text has to pass through here: a quote or "&" in a path
// or registry value would otherwise break the XML that ReadWhole parses.
std::string Esc(std::string_view text) { return EscapeXmlAttribute(text); }

// A whole decimal number of at least 0; none for any other text.
std::optional<std::int64_t> Count(const std::string& text) {
  // Eighteen digits at most: the largest such number, 999999999999999999, still fits in 64 bits
  // with a sign, so the loop below cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    // Signs and blanks are refused as well, so "-1", " 5" and "12a" give none.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The seal of the current ACTION: none in the older form, an error when it is there but damaged.
std::expected<std::optional<BackupSeal>, std::string> SealAttributes(const CXmlCursor& doc) {
  // A missing attribute reads as empty text, so absent and empty are treated alike here.
  const std::string size = doc.GetAttrib("size"), digest = doc.GetAttrib("sha256"),
                    files = doc.GetAttrib("files");
  // This is a success that holds no seal, not an error: the outer expected is set and the inner
  // optional is empty. Callers must test the two layers separately.
  if (size.empty() && digest.empty() && files.empty()) return std::nullopt;
  BackupSeal seal;
  const auto bytes = Count(size);
  // Upper-case digits count as damage, because the digest is kept as text and has to match one
  // spelling.
  const bool hex =
      digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
  // Size and digest are required as soon as one of the three attributes is present; files alone is
  // an error too.
  if (!bytes || !hex) return std::unexpected("the seal of a copy action is damaged");
  seal.size = *bytes;
  seal.sha256 = digest;
  // The number of files belongs to a folder's seal, so its absence is normal for a single file.
  if (!files.empty()) {
    seal.files = Count(files);
    if (!seal.files) return std::unexpected("the seal of a copy action is damaged");
  }
  return seal;
}

}  // namespace

CRestoreActionCopy::CRestoreActionCopy(std::string old_path, std::string new_path,
                                       std::optional<BackupSeal> seal)
    : CRestoreActionBase(ROLLBACKACTION_COPY),
      old_(std::move(old_path)),
      new_(std::move(new_path)),
      seal_(std::move(seal)) {}

// Writes the seal attributes just when there is a seal; an action without one gives the plain
// older form, which SealAttributes reads back as no seal.
std::string CRestoreActionCopy::GetActionLine() const {
  std::string extra;
  if (seal_) {
    // Must run before size and digest are appended, since this assigns the text and the next step
    // adds to it.
    if (seal_->files) extra = fmt::format(" files=\"{}\"", *seal_->files);
    extra += fmt::format(" size=\"{}\" sha256=\"{}\"", seal_->size, Esc(seal_->sha256));
  }
  return fmt::format("    <ACTION type=\"copy\" old=\"{}\" new=\"{}\"{} />\r\n", Esc(old_),
                     Esc(new_), extra);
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

// Type and existence are written together or not at all, so ReadWhole can take a missing valuetype
// as the sign that neither was recorded.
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
  // The comma expression registers the reset once, on the first call, and yields true for the
  // flag. The lambda needs no capture because info is static.
  static const bool registered = (RegisterResetForTests([] { info.Reset(); }), true);
  (void)registered;
  return info;
}

std::string CRestoreInfo::DefaultPath() {
  // The two parts are joined without a separator, so the folder's text has to bring its own.
  return CPaths::GetInstance().GetUpdaterTempRoot() + std::string(kFileRestoreInfo);
}

// Leaves the version alone; Build and a successful ReadWhole assign a new one afterwards, and
// Reset empties it.
void CRestoreInfo::Clear() {
  sections_.clear();
  actions_.clear();
}

void CRestoreInfo::Reset() {
  Clear();
  version_.clear();
}

bool CRestoreInfo::AddSection(std::string name, std::string version) {
  // Checked before adding, so the list holds up to 1024 sections and the next one is refused.
  // Build ignores that result, while ReadWhole refuses the whole file.
  if (sections_.size() >= static_cast<size_t>(kMaxSections)) {
    CLog::GetInstance().WriteFormat("CRestoreInfo -> more than {} sections, {} ignored",
                                    kMaxSections, name);
    return false;
  }
  sections_.push_back({std::move(name), std::move(version)});
  return true;
}

bool CRestoreInfo::AddAction(std::unique_ptr<CRestoreActionBase> action) {
  // Takes ownership in either case: a refused action is destroyed when this returns.
  if (actions_.size() >= static_cast<size_t>(kMaxActions)) {
    CLog::GetInstance().WriteFormat("CRestoreInfo -> more than {} actions, {} ignored", kMaxActions,
                                    RollbackActionName(action->GetKind()));
    return false;
  }
  actions_.push_back(std::move(action));
  return true;
}

// Call it once the journal is complete and the backups are in their final state, since the seals
// are computed from the files as they are now.
void CRestoreInfo::Build() {
  Clear();
  version_ = CSettings::GetInstance().GetAppVersion();
  const CInstalledSections& installed = CInstalledSections::GetInstance();
  for (int i = 0; i < installed.GetCount(); ++i) {
    CInstalledSection s = installed.GetEntry(i);
    (void)AddSection(std::move(s.name), std::move(s.version));
  }
  const CRestoreJournal& journal = CRestoreJournal::GetInstance();
  // The installation's backup of the settings file serves its rollback (install_version.h); a
  // restore writes the earlier version itself and keeps the other settings as they are.
  const std::string settings = ToNativePath(CRunState::GetInstance().GetSettingsFile());
  // Both sides are compared in native form. The check for an empty name keeps an unset settings
  // file from matching an entry whose path is empty too.
  auto is_settings = [&](const std::string& path) {
    return !settings.empty() && ToNativePath(path) == settings;
  };
  // Actions keep the order of the journal. Their capacity equals that of the journal, so ignoring
  // the result of AddAction loses no entry.
  for (int i = 0; i < journal.GetEntryCount(); ++i) {
    const CJournalEntry& e = journal.GetEntry(i);
    // The target sits in a different field for each kind: a copy has its backup in first and its
    // target in second, a delete has its target in first.
    if ((e.kind == ROLLBACKACTION_COPY && is_settings(e.second)) ||
        (e.kind == ROLLBACKACTION_DELETE && is_settings(e.first))) {
      continue;
    }
    switch (e.kind) {
      case ROLLBACKACTION_COPY: {
        // The backup as the installation leaves it: what a restore may put back.
        std::optional<BackupSeal> seal;
        if (auto sealed = SealOf(e.first)) {
          seal = std::move(*sealed);
        } else {
          // The action is kept without a seal instead of being dropped, so the record still names
          // the file; after a read it looks like an action of the older form.
          CLog::GetInstance().WriteLine("CRestoreInfo::Build -> the backup " + e.first +
                                        " cannot be read: " + sealed.error().message() +
                                        "; its restore is not checked");
        }
        (void)AddAction(std::make_unique<CRestoreActionCopy>(e.first, e.second, std::move(seal)));
        break;
      }
      case ROLLBACKACTION_DELETE:
        (void)AddAction(std::make_unique<CRestoreActionDelete>(e.first));
        break;
      case ROLLBACKACTION_REGISTRY:
        (void)AddAction(std::make_unique<CRestoreActionRegistry>(e.first, e.second, e.prior));
        break;
      case ROLLBACKACTION_UNREGISTER:
        (void)AddAction(std::make_unique<CRestoreActionUnregister>(e.first));
        break;
      default:
        break;
    }
  }
}

// Produces UTF-8 with CR LF inside and no line end after the last tag. Empty lists still get their
// SECTIONS and ACTIONS elements, and ReadWhole depends on the latter.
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
  // Converted in full before the file is touched, so text that cannot be converted leaves an
  // earlier file as it was.
  auto utf16 = platform::FromUtf8(GetText(), "UTF-16LE");
  if (!utf16) return false;
  // On the disk with its folder entry when this returns: a cut-off write never leaves half a
  // record of the way back.
  return !platform::WriteFileDurably(ToNativePath(path), "\xff\xfe" + *utf16, 0600);
}

// Wraps ReadWhole so that each of its early returns may leave a half-filled record; the cleanup is
// done here in one place.
std::expected<void, std::string> CRestoreInfo::Read(const std::string& path) {
  auto read = ReadWhole(path);
  // A record that is not whole is no record: nothing of it is kept.
  if (!read) Reset();
  return read;
}

// Fills the record step by step and returns at the first fault. Clear does not touch the version,
// so call this through Read, which empties everything on failure.
std::expected<void, std::string> CRestoreInfo::ReadWhole(const std::string& path) {
  Clear();
  // The raw bytes serve just to tell an unreadable and an empty file apart with their own reasons;
  // the text itself is loaded from the path below.
  auto bytes = platform::ReadFileBytes(ToNativePath(path));
  if (!bytes) return std::unexpected("it cannot be read: " + bytes.error().message());
  if (bytes->empty()) return std::unexpected("it is empty");
  const std::string text = LoadXmlText(path);
  CXmlCursor doc;
  // Bytes that give no text, such as a lone byte-order mark, end here as well.
  if (text.empty() || !doc.SetDoc(text)) {
    return std::unexpected("it is no well-formed XML (it may have been cut short)");
  }
  if (!doc.FindElem("RESTOREINFO")) return std::unexpected("it holds no RESTOREINFO");
  version_ = doc.GetAttrib("version");
  doc.IntoElem();
  const std::string too_many = "it holds more than the updater can restore";
  // SECTIONS and ACTIONS are each looked up as children of the root, so a file may hold them in
  // either order.
  if (FindChild(doc, "SECTIONS")) {
    doc.IntoElem();
    while (doc.FindElem("SECTION")) {
      if (!AddSection(doc.GetAttrib("name"), doc.GetAttrib("version"))) {
        return std::unexpected(too_many);
      }
    }
    // Back to the level of the root's children, where ACTIONS has to be found.
    doc.OutOfElem();
  }
  // Every restore information names its ACTIONS, also one of an update that changed nothing.
  if (!FindChild(doc, "ACTIONS")) return std::unexpected("it names no ACTIONS");
  doc.IntoElem();
  while (doc.FindElem("ACTION")) {
    const std::string type = doc.GetAttrib("type");
    std::unique_ptr<CRestoreActionBase> action;
    if (type == "copy") {
      auto seal = SealAttributes(doc);
      // A damaged seal refuses the whole file; going on without it would make the action look like
      // one of the older form.
      if (!seal) return std::unexpected(seal.error());
      action = std::make_unique<CRestoreActionCopy>(doc.GetAttrib("old"), doc.GetAttrib("new"),
                                                    std::move(*seal));
    } else if (type == "delete") {
      action = std::make_unique<CRestoreActionDelete>(doc.GetAttrib("location"));
    } else if (type == "registry") {
      std::optional<RegistryPrior> prior;
      // Without a valuetype the action has no prior. With one, a missing existed or any text other
      // than "false" counts as existed.
      if (const std::string value_type = doc.GetAttrib("valuetype"); !value_type.empty()) {
        prior = RegistryPrior{value_type, doc.GetAttrib("existed") != "false"};
      }
      action = std::make_unique<CRestoreActionRegistry>(doc.GetAttrib("key"),
                                                        doc.GetAttrib("value"), prior);
    } else if (type == "unregister") {
      action = std::make_unique<CRestoreActionUnregister>(doc.GetAttrib("file"));
    }
    // An unknown type leaves action null and is skipped, so it does not count towards the capacity
    // either.
    if (action && !AddAction(std::move(action))) return std::unexpected(too_many);
  }
  doc.OutOfElem();
  return {};
}

}  // namespace brelvo
