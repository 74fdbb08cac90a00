// Reading FILES with their actions, and INI.
#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <unordered_set>

#include "platform/file_system.h"
#include "updater/core/address_masking.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/text_helpers.h"
#include "updater/update/description_reading.h"
#include "updater/update/restore_journal.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// The attribute bits of an ATTRIBUTES text (expanded): every word found anywhere in it counts.
std::uint32_t AttributeBits(std::string_view text) {
  // The text is lowered once, so the word constants must be lower case to be found. The search is
  // by substring: separators don't matter, and a word inside a longer one sets its bit as well.
  const std::string lower = LowerCaseCopy(text);
  std::uint32_t bits = 0;
  const std::pair<std::string_view, std::uint32_t> words[] = {
      {kAttributeSystem, kFileAttributeSystem},
      {kAttributeReadOnly, kFileAttributeReadOnly},
      {kAttributeHidden, kFileAttributeHidden},
      {kAttributeArchive, kFileAttributeArchive},
      {kAttributeCompressed, kFileAttributeCompressed}};
  for (const auto& [word, bit] : words) {
    if (lower.find(word) != std::string::npos) bits |= bit;
  }
  // A text with none of the words gives 0. ParseActionSetFileAttr uses kFileAttributeNormal only
  // when ATTRIBUTES is missing altogether.
  return bits;
}

// Whether a download destination without an extension names a folder: it ends with a separator
// or an existing folder is there. Programs here have no extension, so any other destination is
// the file itself.
bool IsFolderDestination(std::string_view destination) {
  // This test must come first, because back() on an empty view is undefined.
  if (destination.empty()) return false;
  if (destination.back() == '\\' || destination.back() == '/') return true;
  return platform::InfoOf(ToNativePath(destination)).IsFolder();
}

// One action line of the FILE INFO block.
std::string ActionLogLine(const CAction& action) {
  // The widths are minimums: a short text is padded so that the columns line up, and a longer one
  // is written whole and pushes the rest of the line to the right.
  auto two = [](std::string_view label, const std::string& second) {
    return fmt::format("Action={:<16} {:<128}", label, second);
  };
  auto three = [](std::string_view label, const std::string& second, const std::string& third) {
    return fmt::format("Action={:<16} {:<128} {:<128}", label, second, third);
  };
  // Only the first location is logged, in its shown form, so that the credentials held in the real
  // address stay out of the log.
  if (const auto* a = action.As<CFileActionDownload>()) {
    return three("Download",
                 "DownloadLocation=" + (a->GetLocationCount() > 0 ? a->GetShownLocation(0) : ""),
                 "DownloadDestination=" + a->GetDestination());
  }
  if (const auto* a = action.As<CFileActionCopy>()) {
    return three("Copy", "OldLocation=" + a->GetOldLocation(),
                 "NewLocation=" + a->GetNewLocation());
  }
  if (const auto* a = action.As<CFileActionDelete>()) {
    return two("Delete", "DeleteLocation=" + a->GetLocation());
  }
  if (const auto* a = action.As<CFileActionRun>()) {
    return three("Run", "RunLocation=" + a->GetLocation(), "Parameters=" + a->GetParameters());
  }
  if (const auto* a = action.As<CFileActionUnzip>()) {
    return three("unzip", "Location=" + a->GetLocation(), "Destination=" + a->GetDestination());
  }
  if (const auto* a = action.As<CFileActionSetFileAttr>()) {
    return two("setfileattr", "Location=" + a->GetLocation());
  }
  if (const auto* a = action.As<CFileActionRegister>()) {
    return two("register", "Location=" + a->GetLocation());
  }
  // An action of any other kind gives an empty line, which WriteFilesLog leaves out. A new action
  // class needs its own branch here to appear in the log.
  return "";
}

}  // namespace

// Takes over the action and passes it to the file, whose AddAction refuses it when the list is
// full. The callers return this result directly or stop on false, so one action too many fails the
// whole description instead of being dropped.
bool CUpdateInfo::AddFileAction(CFileData& file, std::unique_ptr<CAction> action) {
  if (file.AddAction(std::move(action))) return true;
  LogParseError(
      fmt::format("file {}: more than {} actions", file.GetName(), CFileData::kMaxActions));
  return false;
}

// Shared by ParseFiles and ParsePopupMenu, so both count against the same limit. GENERAL must have
// been read before, because self_update decides how much room there is.
bool CUpdateInfo::AddParsedFile(std::unique_ptr<CFileData> file) {
  // One place is held back for the self-update entry. With a limit of 10 and self_update on, 9
  // files from the description fit and the tenth is refused here.
  const size_t room = static_cast<size_t>(kMaxFiles) - (general_.self_update ? 1 : 0);
  if (files_.size() < room) return AddFile(std::move(file));
  LogParseError(fmt::format("more than {} files{}", kMaxFiles,
                            general_.self_update ? " with the self-update entry" : ""));
  return false;
}

// Counts the backups a rollback would need, so that a description too big for the journal is
// refused while it is being read. ParseFiles calls it for the file actions alone, and ParseNodes
// again once INI and REGISTRY are in. Without rollback there is nothing to limit.
bool CUpdateInfo::BackupsFitTheJournal() const {
  if (!general_.enable_rollback) return true;
  // The journal keeps one entry per path and per registry value; registrations always add one.
  std::unordered_set<std::string_view> paths;
  // The sets hold views, not copies, so the getters must return references to strings that outlive
  // this function. Texts are compared exactly: two spellings of one path count as two.
  std::unordered_set<std::string_view> values;
  size_t registrations = 0;
  for (const auto& file : files_) {
    // Copy, delete, unzip and register actions are counted, by the path they change or by number.
    // Download, run and attribute actions add nothing to the sum.
    for (int a = 0; a < file->GetActionCount(); ++a) {
      const CAction& action = file->GetAction(a);
      if (const auto* copy = action.As<CFileActionCopy>()) {
        paths.insert(copy->GetNewLocation());
      } else if (const auto* del = action.As<CFileActionDelete>()) {
        paths.insert(del->GetLocation());
      } else if (const auto* unzip = action.As<CFileActionUnzip>()) {
        paths.insert(unzip->GetDestination());
      } else if (action.As<CFileActionRegister>()) {
        ++registrations;
      }
    }
  }
  // Several INI items in one file share its path and count once, also when a copy action already
  // named that path.
  for (const auto& ini : ini_items_) paths.insert(ini->GetLocation());
  for (const auto& item : registry_items_) values.insert(item->GetKey());
  // Two copies to the same path, an INI item in that file, one registration and self_update on
  // give 1 + 0 + 1 + 1 = 3 backups.
  const size_t backups =
      paths.size() + values.size() + registrations + (general_.self_update ? 1 : 0);
  // A count equal to the limit still fits.
  if (backups <= static_cast<size_t>(CRestoreJournal::kMaxEntries)) return true;
  LogParseError(fmt::format("more than {} backups{}", CRestoreJournal::kMaxEntries,
                            general_.self_update ? " with the self-update entry" : ""));
  return false;
}

// Builds one CFileData per FILE from its attributes, fills it with the ACTION children and then
// hands it to files_. IntoElem and OutOfElem must stay paired on the successful path, or the next
// FindElem would search the wrong level.
bool CUpdateInfo::ParseFiles(CXmlCursor& doc) {
  doc.IntoElem();
  while (doc.FindElem("FILE")) {
    auto file = std::make_unique<CFileData>(
        ExpandText(doc.GetAttrib("name")), ExpandText(doc.GetAttrib("location")),
        ExpandText(doc.GetAttrib("version")), ExpandText(doc.GetAttrib("date")),
        ExpandText(doc.GetAttrib("hash")), ExpandText(doc.GetAttrib("check")),
        ExpandText(doc.GetAttrib("section")));
    doc.IntoElem();
    while (doc.FindElem("ACTION")) {
      const std::string type = LowerCaseCopy(ExpandText(doc.GetAttrib("type")));
      // Starts as true, so an ACTION of an unknown type is skipped and does not fail the parse.
      bool ok = true;
      if (type == kActionDownload) {
        ok = ParseActionDownload(doc, *file);
      } else if (type == kActionCopy) {
        ok = ParseActionCopy(doc, *file);
      } else if (type == kActionDelete) {
        ok = ParseActionDelete(doc, *file);
      } else if (type == kActionRun) {
        ok = ParseActionRun(doc, *file);
      } else if (type == kActionUnzip) {
        ok = ParseActionUnzip(doc, *file);
      } else if (type == kActionSetFileAttr) {
        ok = ParseActionSetFileAttr(doc, *file);
      } else if (type == kActionRegister) {
        ok = ParseActionRegister(doc, *file);
      }
      // Leaves the cursor inside the node and drops the unfinished file. That is enough, because
      // ParseNodes gives up at once and ParseUpdateInfo restores its mark.
      if (!ok) return false;
    }
    doc.OutOfElem();
    // The file is handed over only after its actions are complete, since the pointer is empty
    // after the move.
    if (!AddParsedFile(std::move(file))) return false;
  }
  doc.OutOfElem();
  // Refused before its files are logged; the items read later are counted again after them.
  if (!BackupsFitTheJournal()) return false;
  WriteFilesLog();
  return true;
}

// Writes everything held in files_ at this moment. The popup bitmap entry is added later by
// ParsePopupMenu and so is not part of the block that ParseFiles writes.
void CUpdateInfo::WriteFilesLog() const {
  CLog& log = CLog::GetInstance();
  WriteLogBlockHead("FILE INFO");
  for (const auto& f : files_) {
    log.WriteFormat(
        "Name={} Filename={} Version={} Date={} Hash={} CheckType={} Section={} ActionCount={}",
        f->GetName(), f->GetLocation(), f->GetVersion(), f->GetDate(), f->GetHash(),
        f->GetCheckType(), f->GetSection(), f->GetActionCount());
    for (int i = 0; i < f->GetActionCount(); ++i) {
      std::string line = ActionLogLine(f->GetAction(i));
      if (!line.empty()) log.WriteLine(line);
    }
  }
  log.WriteLine(kLogRule);
}

// Collects the LOCATION addresses first, because the name of the first one completes a destination
// that is missing, empty or a folder. Without any location DESTINATION is not read, and the action
// is still added, with the temporary root as the base of its destination.
bool CUpdateInfo::ParseActionDownload(CXmlCursor& doc, CFileData& file) {
  const CFunctions& functions = CFunctions::GetInstance();
  doc.IntoElem();
  std::vector<std::pair<std::string, std::string>> locations;  // (with credentials, shown)
  while (doc.FindElem("LOCATION")) {
    const std::string location = ExpandText(doc.GetData());
    // Checked before adding, so exactly kMaxLocations addresses are accepted and the next one
    // fails the parse.
    if (locations.size() >= static_cast<size_t>(CFileActionDownload::kMaxLocations)) {
      LogParseError(fmt::format("file {}: more than {} download locations", file.GetName(),
                                CFileActionDownload::kMaxLocations));
      return false;
    }
    // Keeps two forms of each address: the first with its credentials expanded, the second masked
    // for showing. Both start from the same expanded text, so masking never has to take real
    // credentials out again.
    locations.emplace_back(functions.ExpandCredentials(location),
                           MaskAddress(location, AddressUse::kUrl));
  }
  const std::string first_name = locations.empty() ? "" : CPaths::GetFileName(locations[0].first);
  const std::string temp_root = CPaths::GetInstance().GetUpdaterTempRoot();
  std::string destination;
  if (!locations.empty() && FindChild(doc, "DESTINATION")) {
    destination = ExpandText(doc.GetData());
    // Filled in before the drive test below, which would otherwise treat an empty text as a
    // relative path.
    if (destination.empty()) destination = JoinPath(temp_root, first_name);
    // A relative destination lands in the updater's temporary folder.
    if (CPaths::GetDriveRoot(destination, "\\").empty()) {
      // The temporary root is put in front as a variable, so the joined text has to be expanded
      // once more. A destination of sub\tool.exe ends up in the folder sub below that root.
      destination = ExpandText(JoinPath(kVarUpdaterTempRoot, destination));
    }
    // A destination with an extension is the file; one without it may be a folder.
    if (CPaths::GetExtension(destination).empty() && IsFolderDestination(destination)) {
      destination = JoinPath(destination, first_name);
    }
  }
  // Reached with an empty text when there was no DESTINATION node or no location at all.
  if (destination.empty()) destination = JoinPath(temp_root, first_name);
  doc.OutOfElem();
  auto action = std::make_unique<CFileActionDownload>(std::move(destination), true);
  // Keeps the order of the document, so location 0, the one ActionLogLine shows, is the one that
  // gave first_name.
  for (auto& [location, shown] : locations) action->AddLocation(location, shown);
  return AddFileAction(file, std::move(action));
}

// Both locations must be present, and the first one missing is logged and fails the parse. A
// missing OVERWRITE is read as an empty text, which leaves overwriting off.
bool CUpdateInfo::ParseActionCopy(CXmlCursor& doc, CFileData& file) {
  doc.IntoElem();
  std::optional<std::string> old_location =
      RequiredChild(doc, "OLDLOCATION", "file copy old location not found");
  if (!old_location) return false;
  std::optional<std::string> new_location =
      RequiredChild(doc, "NEWLOCATION", "file copy new location not found");
  if (!new_location) return false;
  const bool overwrite = FlagTrueOnlyForTrue(ExpandedChild(doc, "OVERWRITE").value_or(""));
  doc.OutOfElem();
  // The optionals are emptied by the moves, so neither location may be used after this call.
  return AddFileAction(file, std::make_unique<CFileActionCopy>(
                                 std::move(*old_location), std::move(*new_location), overwrite));
}

// ASKUSER is off unless the text says true, unlike in ParseActionRegister, where a missing node
// means asking.
bool CUpdateInfo::ParseActionDelete(CXmlCursor& doc, CFileData& file) {
  doc.IntoElem();
  std::optional<std::string> location =
      RequiredChild(doc, "LOCATION", "file delete location not found");
  if (!location) return false;
  const bool ask_user = FlagTrueOnlyForTrue(ExpandedChild(doc, "ASKUSER").value_or(""));
  doc.OutOfElem();
  return AddFileAction(file, std::make_unique<CFileActionDelete>(std::move(*location), ask_user));
}

bool CUpdateInfo::ParseActionRegister(CXmlCursor& doc, CFileData& file) {
  doc.IntoElem();
  std::optional<std::string> location =
      RequiredChild(doc, "LOCATION", "file register location not found");
  if (!location) return false;
  // ASKUSER counts only after LOCATION.
  const bool ask_user = !doc.FindElem("ASKUSER") || FlagTrueUnlessFalse(ExpandText(doc.GetData()));
  doc.OutOfElem();
  return AddFileAction(file, std::make_unique<CFileActionRegister>(std::move(*location), ask_user));
}

bool CUpdateInfo::ParseActionRun(CXmlCursor& doc, CFileData& file) {
  doc.IntoElem();
  std::optional<std::string> location =
      RequiredChild(doc, "LOCATION", "file run (execute) location not found");
  if (!location) return false;
  std::string parameters = ExpandedChild(doc, "PARAMETERS").value_or("");
  // The default is the text "false", so a missing WAIT means not waiting, while a WAIT node that
  // is there but empty counts as true.
  const bool wait = FlagTrueUnlessFalse(ExpandedChild(doc, "WAIT").value_or("false"));
  doc.OutOfElem();
  return AddFileAction(
      file, std::make_unique<CFileActionRun>(std::move(*location), std::move(parameters), wait));
}

// The attribute words are turned into bits here, so the action carries only the finished mask.
bool CUpdateInfo::ParseActionSetFileAttr(CXmlCursor& doc, CFileData& file) {
  doc.IntoElem();
  std::optional<std::string> location =
      RequiredChild(doc, "LOCATION", "file set attributes location not found");
  if (!location) return false;
  std::optional<std::string> attributes = ExpandedChild(doc, "ATTRIBUTES");
  // A present ATTRIBUTES text goes through AttributeBits even when it is empty, and then gives 0.
  // The normal attribute stands for a missing node.
  const std::uint32_t bits = attributes ? AttributeBits(*attributes) : kFileAttributeNormal;
  doc.OutOfElem();
  return AddFileAction(file, std::make_unique<CFileActionSetFileAttr>(std::move(*location), bits));
}

// Neither location has a default. The destination is also the path BackupsFitTheJournal counts for
// this action.
bool CUpdateInfo::ParseActionUnzip(CXmlCursor& doc, CFileData& file) {
  doc.IntoElem();
  std::optional<std::string> location =
      RequiredChild(doc, "LOCATION", "file unzip location not found");
  if (!location) return false;
  std::optional<std::string> destination =
      RequiredChild(doc, "DESTINATION", "file unzip destination not found");
  if (!destination) return false;
  doc.OutOfElem();
  return AddFileAction(
      file, std::make_unique<CFileActionUnzip>(std::move(*location), std::move(*destination)));
}

// Reads items that each need all four texts. The locations gathered here are counted as backups
// only by the second BackupsFitTheJournal call, in ParseNodes.
bool CUpdateInfo::ParseIni(CXmlCursor& doc) {
  doc.IntoElem();
  while (doc.FindElem("ITEM")) {
    doc.IntoElem();
    // The index ties the three arrays together and gives the argument order of CIniData below, so
    // names, errors and arguments must be reordered together.
    std::optional<std::string> parts[4];
    static constexpr std::string_view kNames[4] = {"LOCATION", "GROUP", "KEY", "VALUE"};
    static constexpr std::string_view kErrors[4] = {"ini location not found", "ini group not found",
                                                    "ini key not found", "ini value not found"};
    for (int i = 0; i < 4; ++i) {
      parts[i] = RequiredChild(doc, kNames[i], kErrors[i]);
      // Stops at the first missing part, so one error is logged for the item and not one per part.
      if (!parts[i]) return false;
    }
    doc.OutOfElem();
    // Tested after the item has been read, so an incomplete item is reported as such even when the
    // list is already full.
    if (ini_items_.size() >= static_cast<size_t>(kMaxIniItems)) {
      LogParseError(fmt::format("more than {} ini items", kMaxIniItems));
      return false;
    }
    ini_items_.push_back(std::make_unique<CIniData>(std::move(*parts[0]), std::move(*parts[1]),
                                                    std::move(*parts[2]), std::move(*parts[3])));
  }
  doc.OutOfElem();
  return true;
}

}  // namespace brelvo
