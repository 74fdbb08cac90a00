// Loading the description file and reading its root, CONSTANTS, HTMLMESSAGE, GENERAL, FEATURES
// and POPUPMENU.
#include "updater/core/address_masking.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/text_helpers.h"
#include "updater/core/xml_text.h"
#include "updater/update/description_cipher.h"
#include "updater/update/description_reading.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// The mode of a CLOSEAPPLICATION text (already expanded).
std::int32_t CloseApplicationMode(std::string_view text) {
  // The whole text has to match, apart from case. Anything else, also the empty text ParseGeneral
  // passes for a missing node, gives CLOSEAPPLICATION_FALSE.
  const std::string lower = LowerCaseCopy(text);
  if (lower == "true") return CLOSEAPPLICATION_TRUE;
  if (lower == "restart") return CLOSEAPPLICATION_RESTART;
  if (lower == "restartsystem") return CLOSEAPPLICATION_RESTARTSYSTEM;
  if (lower == "restartsystemapp") return CLOSEAPPLICATION_RESTARTSYSTEMAPP;
  if (lower == "user") return CLOSEAPPLICATION_USER;
  return CLOSEAPPLICATION_FALSE;
}

// A CONSTANT name with "%" on both sides: appdir, %appdir, appdir% and %appdir% all give
// %appdir%; %a%b% gives %a%b%% and % gives %%.
std::string ConstantName(std::string name) {
  if (!name.starts_with('%')) name.insert(0, "%");
  // The search starts at index 2, past the leading sign and at least one character of the name. In
  // %appdir% it finds the sign at 7, the last index of 8 characters, and nothing is added. In
  // %a%b% it finds the one at 2, not the last at 4, so another sign is appended.
  const size_t next = name.size() > 2 ? name.find('%', 2) : std::string::npos;
  if (next == std::string::npos || next != name.size() - 1) name.push_back('%');
  return name;
}

}  // namespace

std::string CUpdateInfo::LoadPlainText(const std::string& path) { return LoadXmlTextUncut(path); }

// Puts the file's text into doc, deciphering it first when it starts with the mark. A file that
// can't be read or deciphered becomes an empty document, so ParseUpdateFile ends with a missing
// root node and needs no error path of its own.
bool CUpdateInfo::LoadUpdateFile(const std::string& path, CXmlCursor& doc) {
  std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) return doc.SetDoc("");
  if (bytes->starts_with(kEncipheredMark)) {
    // The mark is cut off first, so that only the text behind it is deciphered. The view points
    // into bytes, which must stay alive during the call.
    std::optional<std::string> text =
        DecipherDescription(std::string_view(*bytes).substr(kEncipheredMark.size()));
    if (!text) {
      CLog::GetInstance().WriteFormat(
          "CUpdateInfo::LoadUpdateFile -> enciphered file {} cannot be deciphered",
          CPaths::GetFileName(path));
      return doc.SetDoc("");
    }
    return doc.SetDoc(*text);
  }
  // A plain file is read again from its path by LoadPlainText; the bytes above served only to look
  // for the mark.
  return doc.SetDoc(LoadPlainText(path));
}

bool CUpdateInfo::ParseUpdateFile(const std::string& path) {
  CLog& log = CLog::GetInstance();
  const std::string name = CPaths::GetFileName(path);
  log.WriteLine("Start parsing " + name);
  CXmlCursor doc;
  const bool well_formed = LoadUpdateFile(path, doc);
  bool ok = false;
  // The search runs on a copy, so doc keeps its position for ParseUpdateInfo.
  CXmlCursor probe = doc;
  // A broken document that still has its root is refused here, because its nodes could be read as
  // if they were complete. Without a root it goes on to ParseNodes, which reports the missing
  // node.
  if (!well_formed && probe.FindElem("UPDATEINFO")) {
    LogParseError("updatefile is no well-formed XML");
  } else {
    ok = ParseUpdateInfo(doc);
  }
  log.WriteLine(name + (ok ? " succesfully parsed" : " NOT succesfully parsed"));
  return ok;
}

bool CUpdateInfo::ParseUpdateInfo(CXmlCursor& doc) {
  // The readers append to the lists as they go, so a failure halfway leaves entries behind. The
  // mark must be taken before the first node is read, so that those can be taken back.
  const Mark mark = TakeMark();
  if (ParseNodes(doc)) return true;
  RestoreMark(mark);
  return false;
}

// Reads the nodes in a fixed order, whatever their order in the file. GENERAL is the only required
// one and comes before FILES, because self_update and enable_rollback decide the limits checked
// there. The first failing reader ends the parse.
bool CUpdateInfo::ParseNodes(CXmlCursor& doc) {
  doc.ResetMainPos();
  if (!doc.FindElem("UPDATEINFO")) {
    LogParseError("updateinfo node not found");
    return false;
  }
  doc.IntoElem();
  if (FindChild(doc, "CONSTANTS") && !ParseConstants(doc)) return false;
  if (FindChild(doc, "HTMLMESSAGE") && !ParseHtmlMessage(doc)) return false;
  if (!FindChild(doc, "GENERAL")) {
    LogParseError("general information node not found");
    return false;
  }
  if (!ParseGeneral(doc)) return false;
  if (FindChild(doc, "FEATURES") && !ParseFeatures(doc)) return false;
  if (FindChild(doc, "FILES") && !ParseFiles(doc)) return false;
  if (FindChild(doc, "INI") && !ParseIni(doc)) return false;
  if (FindChild(doc, "REGISTRY") && !ParseRegistry(doc)) return false;
  // Counts again now that INI and REGISTRY have added their paths and values. POPUPMENU comes
  // later but adds only downloads, which need no backup.
  if (!BackupsFitTheJournal()) return false;
  // A faulty EVENTS node never fails the parse; more actions than a list holds do.
  if (FindChild(doc, "EVENTS") && !CUpdateEvents::GetInstance().ParseEvents(doc)) return false;
  // The self-update check adds the copier's run to EVENT_ONCLOSE: its place is kept too.
  if (general_.self_update &&
      CUpdateEvents::GetInstance().GetEvent(EVENT_ONCLOSE).GetActionCount() >=
          CEventData::kMaxActions) {
    LogParseError(fmt::format("event EVENT_ONCLOSE: more than {} actions with the self-update run",
                              CEventData::kMaxActions));
    return false;
  }
  if (FindChild(doc, "POPUPMENU") && !ParsePopupMenu(doc)) return false;
  if (FindChild(doc, "SHORTCUTS")) {
    // The attribute belongs to SHORTCUTS itself, so it is read before ParseShortcuts moves the
    // cursor to the children.
    general_.shortcuts_ask_user = FlagTrueUnlessFalse(doc.GetAttrib("askuser"));
    if (!ParseShortcuts(doc)) return false;
  }
  if (FindChild(doc, "SECTIONS")) {
    // The empty parent name marks the top-level sections. The log is written here and not in
    // ParseSections, which would repeat it at every level.
    if (!ParseSections(doc, "")) return false;
    WriteSectionsLog();
  }
  return true;
}

std::optional<std::string> CUpdateInfo::ExpandedChild(CXmlCursor& doc,
                                                      std::string_view name) const {
  // No value means the node is missing, while an empty node gives an empty string. Callers rely on
  // the difference: value_or fills in a default for a missing node only.
  if (!FindChild(doc, name)) return std::nullopt;
  return ExpandText(doc.GetData());
}

std::optional<std::string> CUpdateInfo::RequiredChild(CXmlCursor& doc, std::string_view name,
                                                      std::string_view error) const {
  std::optional<std::string> text = ExpandedChild(doc, name);
  // Logs only a missing node. A node that is there but empty passes as an empty text.
  if (!text) LogParseError(error);
  return text;
}

bool CUpdateInfo::ParseConstants(CXmlCursor& doc) {
  CLog& log = CLog::GetInstance();
  doc.IntoElem();
  while (doc.FindElem("CONSTANT")) {
    std::string name = doc.GetAttrib("name");
    std::string value = ExpandText(doc.GetAttrib("value"));
    // An entry without a name or with an empty value is skipped before the limit is tested, so it
    // takes no place. It also spares ConstantName an empty name.
    if (name.empty() || value.empty()) continue;
    name = ConstantName(std::move(name));
    if (constants_.size() >= static_cast<size_t>(kMaxConstants)) {
      LogParseError(fmt::format("more than {} constants", kMaxConstants));
      return false;
    }
    constants_.push_back({std::move(name), std::move(value)});
  }
  doc.OutOfElem();
  WriteLogBlockHead("CONSTANTS INFO");
  for (const CConstant& c : constants_) log.WriteFormat("{}:{}", c.name, c.value);
  log.WriteLine(kLogRule);
  return true;
}

bool CUpdateInfo::ParseHtmlMessage(CXmlCursor& doc) {
  CLog& log = CLog::GetInstance();
  doc.IntoElem();
  // A missing URL leaves the earlier address as it was, while a missing TIME is read as 0.
  if (auto url = ExpandedChild(doc, "URL")) general_.html_message_url = *url;
  general_.html_message_time = ReadDecimalPrefix(ExpandedChild(doc, "TIME").value_or("0"));
  doc.OutOfElem();
  WriteLogBlockHead("HTMLMESSAGEURL INFO");
  log.WriteFormat("HtmlMessageURL={} HtmlMessageTime={}", general_.html_message_url,
                  general_.html_message_time);
  log.WriteLine(kLogRule);
  return true;
}

// VERSION is the only node that must be there. Missing flags are read as empty texts, so the
// choice of helper sets their default: FlagTrueOnlyForTrue leaves them off, FlagTrueUnlessFalse
// turns them on, as for SELFUPDATE.
bool CUpdateInfo::ParseGeneral(CXmlCursor& doc) {
  doc.IntoElem();
  std::optional<std::string> version =
      RequiredChild(doc, "VERSION", "general information -> version not found");
  if (!version) return false;
  General& g = general_;
  g.new_version = *version;
  g.license = ExpandedChild(doc, "LICENSE").value_or("");
  g.close_application = CloseApplicationMode(ExpandedChild(doc, "CLOSEAPPLICATION").value_or(""));
  g.check_separately = FlagTrueOnlyForTrue(ExpandedChild(doc, "CHECKSEPARATELY").value_or(""));
  g.enable_rollback = FlagTrueOnlyForTrue(ExpandedChild(doc, "ENABLEROLLBACK").value_or(""));
  // Cleared even when the node is missing, so exclusions read earlier do not carry over.
  g.rollback_excludes.clear();
  if (auto list = ExpandedChild(doc, "ROLLBACKEXCLUDEEXT")) {
    const std::string lower = LowerCaseCopy(*list);
    size_t start = 0;
    for (;;) {
      const size_t end = lower.find(';', start);
      // Without a further semicolon end is npos, which as a length takes the rest of the text.
      std::string piece = lower.substr(start, end == std::string::npos ? end : end - start);
      // Keeps the last four characters: *.tmp;.log gives .tmp and .log, and .backup is cut to
      // ckup. Empty pieces are kept, so an empty list text gives one empty entry.
      if (piece.size() > 4) piece.erase(0, piece.size() - 4);
      if (g.rollback_excludes.size() >= static_cast<size_t>(kMaxRollbackExcludes)) {
        LogParseError(fmt::format("more than {} rollback exclusions", kMaxRollbackExcludes));
        return false;
      }
      g.rollback_excludes.push_back(std::move(piece));
      // The last piece is stored before the loop ends, so a text without any semicolon still gives
      // one entry.
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  g.show_errors = FlagTrueUnlessFalse(ExpandedChild(doc, "SHOWERRORS").value_or(""));
  g.self_update = FlagTrueUnlessFalse(ExpandedChild(doc, "SELFUPDATE").value_or(""));
  g.resume_downloads = FlagTrueUnlessFalse(ExpandedChild(doc, "RESUMEDOWNLOADS").value_or(""));
  g.force_update = FlagTrueOnlyForTrue(ExpandedChild(doc, "FORCEUPDATE").value_or(""));
  doc.OutOfElem();
  WriteGeneralLog();
  return true;
}

void CUpdateInfo::WriteGeneralLog() const {
  CLog& log = CLog::GetInstance();
  const General& g = general_;
  std::string excludes;
  for (const std::string& e : g.rollback_excludes) excludes += e + ";";
  WriteLogBlockHead("GENERAL INFO");
  log.WriteFormat("NewVersion={}", g.new_version);
  log.WriteFormat("License={}", g.license);
  log.WriteFormat("CloseApplication={}", g.close_application);
  log.WriteFormat("CheckSeparately={}", g.check_separately ? 1 : 0);
  log.WriteFormat("RollbackEnabled={}", g.enable_rollback ? 1 : 0);
  log.WriteFormat("RollbackExcludeExts={}", excludes);
  log.WriteFormat("ShowErrors={}", g.show_errors ? 1 : 0);
  log.WriteFormat("SelfUpdate={}", g.self_update ? 1 : 0);
  log.WriteFormat("ResumeDownloads={}", g.resume_downloads ? 1 : 0);
  log.WriteFormat("ForceUpdate={}", g.force_update ? 1 : 0);
  log.WriteFormat("ShortcutsAskUser={}", g.shortcuts_ask_user ? 1 : 0);
  log.WriteFormat("ShortcutsCreateShortcuts={}", g.create_shortcuts ? 1 : 0);
  log.WriteLine(kLogRule);
}

bool CUpdateInfo::ParseFeatures(CXmlCursor& doc) {
  CLog& log = CLog::GetInstance();
  doc.IntoElem();
  // The count is tested first, so reading stops quietly once the list is full. Surplus features
  // are ignored and do not fail the parse, unlike surplus items in the other lists.
  while (features_.size() < static_cast<size_t>(kMaxFeatures) && doc.FindElem("FEATURE")) {
    doc.IntoElem();
    // A feature without TEXT is left out and takes no place; one without LINK is kept with an
    // empty link.
    if (auto text = ExpandedChild(doc, "TEXT")) {
      features_.push_back({*text, ExpandedChild(doc, "LINK").value_or("")});
    }
    doc.OutOfElem();
  }
  doc.OutOfElem();
  WriteLogBlockHead("FEATURES INFO");
  for (const CFeature& f : features_) log.WriteFormat("text={} link={}", f.text, f.link);
  log.WriteLine(kLogRule);
  return true;
}

// Reads the menu items and then gathers the downloads of their bitmaps in one extra file entry, so
// they are handled like the description's own files.
bool CUpdateInfo::ParsePopupMenu(CXmlCursor& doc) {
  const CFunctions& functions = CFunctions::GetInstance();
  doc.IntoElem();
  // The bitmap locations without credentials, for the log and the download's shown form.
  std::vector<std::string> shown_bitmaps;
  // Items may already be in the list. This index marks where the new ones begin, so that only
  // their bitmaps are downloaded.
  const size_t first = popup_items_.size();
  while (doc.FindElem("ITEM")) {
    doc.IntoElem();
    std::optional<std::string> text = RequiredChild(doc, "TEXT", "popup text not found");
    if (!text) return false;
    auto item = std::make_unique<CPopupMenuData>();
    item->text = *text;
    item->location = ExpandedChild(doc, "LOCATION").value_or("");
    item->parameters = ExpandedChild(doc, "PARAMETERS").value_or("");
    const std::string bitmap = ExpandedChild(doc, "BITMAP").value_or("");
    item->bitmap = functions.ExpandCredentials(bitmap);
    doc.OutOfElem();
    if (popup_items_.size() >= static_cast<size_t>(kMaxPopupItems)) {
      LogParseError(fmt::format("more than {} popup items", kMaxPopupItems));
      return false;
    }
    popup_items_.push_back(std::move(item));
    // Pushed together with the item, also for an empty bitmap, so that both lists stay in step.
    shown_bitmaps.push_back(MaskAddress(bitmap, AddressUse::kUrl));
  }
  doc.OutOfElem();

  auto entry = std::make_unique<CFileData>(CLanguage::GetInstance().GetText(IDS_POPUP_BITMAPS), "",
                                           "", "", "", std::string(kCheckHash), "");
  const std::string temp_root = CPaths::GetInstance().GetUpdaterTempRoot();
  for (size_t i = first; i < popup_items_.size(); ++i) {
    const std::string& bitmap = popup_items_[i]->bitmap;
    if (bitmap.empty()) continue;
    auto download = std::make_unique<CFileActionDownload>(
        JoinPath(temp_root, CPaths::GetFileName(bitmap)), true);
    // With first at 3, the item at index 4 takes shown_bitmaps[1].
    download->AddLocation(bitmap, shown_bitmaps[i - first]);
    // All bitmaps go into one entry, so the action limit of a single file also limits the number
    // of bitmaps.
    if (!AddFileAction(*entry, std::move(download))) return false;
  }
  // The entry is added even when no item has a bitmap, and it takes one of the places
  // AddParsedFile counts.
  return AddParsedFile(std::move(entry));
}

}  // namespace brelvo
