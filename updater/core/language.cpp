/*
 * Loads one XML language pack at a time and serves its texts by id, falling back to the built-in
 * English ones. The user's locale becomes a Windows language id, the language table maps that id
 * to a pack name, and LoadFile finds the file, reads its header and refuses a pack older than the
 * updater. A successful load leaves document_ inside DATA, which LookUpText relies on. Loading
 * changes shared members without a lock, so it must not overlap with lookups.
 */
#include "updater/core/language.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_system.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/language_texts.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"
#include "updater/core/text_replace.h"
#include "updater/core/xml_text.h"

namespace brelvo {

namespace {

namespace fs = std::filesystem;

// The existing path that equals `path` with letter case ignored in each part, as Windows finds
// files; `path` itself when nothing matches.
fs::path FindIgnoringCase(const fs::path& path) {
  // An existing path ends the recursion here without listing a folder.
  if (path.empty() || platform::InfoOf(path.string()).Exists()) return path;
  fs::path parent = path.parent_path();
  // A root is its own parent; without this check the recursion would not end.
  if (parent == path) return path;
  fs::path real_parent = FindIgnoringCase(parent);
  std::string wanted = LowerCaseCopy(path.filename().string());
  // A relative name without a folder has an empty parent, which stands for the current folder.
  auto entries = platform::ListFolder(real_parent.empty() ? "." : real_parent.string());
  if (!entries) return path;
  for (const platform::FolderEntry& e : *entries) {
    if (LowerCaseCopy(e.name) == wanted) return real_parent / e.name;
  }
  return path;
}

struct LocaleId {
  const char* locale;  // language, or language_TERRITORY
  std::uint16_t id;
};

// Windows language ids of the locales; a language alone gives its main id.
constexpr LocaleId kLocaleIds[] = {
    {"zh_CN", 2052}, {"zh_SG", 4100}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh", 2052},
    {"cs", 1029},    {"da", 1030},    {"nl_BE", 2067}, {"nl", 1043},    {"fi", 1035},
    {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr", 1036},    {"de_CH", 2055},
    {"de_AT", 3079}, {"de", 1031},    {"el", 1032},    {"hu", 1038},    {"is", 1039},
    {"it_CH", 2064}, {"it", 1040},    {"nb", 1044},    {"no", 1044},    {"nn", 2068},
    {"pl", 1045},    {"pt_PT", 2070}, {"pt", 1046},    {"ru", 1049},    {"sk", 1051},
    {"es_MX", 2058}, {"es", 3082},    {"sv", 1053},    {"tr", 1055},    {"en_GB", 2057},
    {"en", 1033},
};

constexpr std::uint16_t kEnglishUs = 1033;

}  // namespace

CLanguage& CLanguage::GetInstance() {
  static CLanguage language;
  return language;
}

CLanguage::CLanguage() { BuildLanguageTable(); }

void CLanguage::BuildLanguageTable() {
  // Several ids may share a pack: 3084 (fr_CA) leads to "french". Ids not listed, such as 1033,
  // have no pack.
  table_ = {
      {"Chinese_Simplified", {2052}},
      {"czech", {1029}},
      {"danish", {1030}},
      {"dutch", {1043, 2067}},
      {"finnish", {1035}},
      {"french", {1036, 2060, 3084, 4108}},
      {"german", {1031, 2055, 3079}},
      {"greek", {1032}},
      {"hungarian", {1038}},
      {"icelandic", {1039}},
      {"italian", {1040, 2064}},
      {"norwegian", {1044, 2068}},
      {"polish", {1045}},
      {"portuguese", {1046}},
      {"russian", {1049}},
      {"slovak", {1051}},
      {"spanish", {1034, 2058, 3082}},
      {"swedish", {1053}},
      {"turkish", {1055}},
  };
}

std::string CLanguage::GetKeyName(int id) { return std::string(LanguageKeyOf(id)); }

std::string CLanguage::LookUpText(int id) const {
  std::string key = GetKeyName(id);
  if (key.empty() || !loaded_) return "";
  CXmlCursor cursor = document_;  // a position of our own: lookups may run at the same time
  // FindElem searches forward from the current position, so each lookup starts at the front of
  // DATA.
  cursor.ResetMainPos();
  if (!cursor.FindElem(key)) return "";
  std::string text = cursor.GetData();
  ReplaceAll(text, "\\n", "\n");
  return text;
}

std::string CLanguage::GetText(int id) const {
  std::string text = LookUpText(id);
  if (!text.empty()) return text;
  return std::string(EnglishTextOf(id));
}

std::string CLanguage::PackPath(std::string_view file_name) {
  // Nothing is put between the root and "lng", so the root must end with a separator.
  return CPaths::GetInstance().GetUpdaterRoot() + "lng/" + std::string(file_name) + ".xml";
}

bool CLanguage::LoadForLanguageId(std::uint16_t language_id) {
  for (const Entry& e : table_) {
    for (std::uint16_t id : e.ids) {
      if (id == language_id) {
        LoadFile(PackPath(e.file_name), e.file_name, true);
        return true;
      }
    }
  }
  name_ = std::string(kDefaultName);
  translator_ = std::string(kBuiltInTranslator);
  return false;
}

bool CLanguage::ReadDocument() {
  CXmlCursor& x = document_;
  if (!x.FindElem("UPDATERLANGUAGE") || !x.IntoElem()) return false;
  if (!x.FindElem("INFO") || !x.IntoElem()) return false;
  if (!x.FindElem("LANGUAGE")) return false;
  name_ = x.GetData();
  // VERSION may stand before LANGUAGE, so the search starts over.
  x.ResetMainPos();
  if (!x.FindElem("VERSION")) return false;
  version_ = x.GetData();
  // No rewind here: only a TRANSLATOR after VERSION is found, and without one the pack is refused.
  if (!x.FindElem("TRANSLATOR")) return false;
  translator_ = x.GetData();
  x.OutOfElem();
  // DATA may stand before INFO, so its search starts from the front again.
  x.ResetMainPos();
  return x.FindElem("DATA") && x.IntoElem();
}

bool CLanguage::LoadFile(const std::string& path, const std::string& name, bool show_message) {
  Reset();
  fs::path found = FindIgnoringCase(ToNativePath(path));
  if (!platform::InfoOf(found.string()).IsRegular()) {
    name_ = std::string(kDefaultName);
    return false;
  }
  document_.SetDoc(LoadXmlText(found.string()));
  loaded_ = true;
  if (!ReadDocument()) {
    // What a partly read pack would give is no pack: the English texts serve every id.
    document_.Clear();
    loaded_ = false;
    return false;
  }
  // Applies to a LANGUAGE element that is present but empty; a missing one has already failed in
  // ReadDocument.
  if (name_.empty()) name_ = name;
  if (CFunctions::GetInstance().CompareVersions(version_, kUpdaterVersion) == 2) {
    std::string message = fmt::format(
        "You are using a wrong version ({}) of the language file!\nYou should use version {}! "
        "Updater will now use default language (English)",
        version_, kUpdaterVersion);
    // Dropped before the box opens, so a text asked for while it is shown is already English.
    document_.Clear();
    loaded_ = false;
    if (show_message) {
      std::string mode = CSettings::GetInstance().GetRunMode();
      bool quiet = mode == kRunModeHidden || mode == kRunModeVerySilent;
      if (!quiet && message_box_ != nullptr) message_box_->ShowError(message);
      // Set in the quiet modes too, but not without show_message.
      name_ = "english";
    }
    return false;
  }
  return true;
}

void CLanguage::Reset() {
  name_.clear();
  translator_.clear();
  version_.clear();
  document_.Clear();
  loaded_ = false;
}

std::uint16_t CLanguage::SystemLanguageId() {
  std::string locale;
  // The first variable that is set and not empty wins; an empty one counts as unset.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  }
  locale = locale.substr(0, locale.find_first_of(".@"));  // "fr_CA.UTF-8" -> "fr_CA"
  std::string language = locale.substr(0, locale.find('_'));
  // The full locale goes first: fr_CA gives 3084, while fr_LU has no entry and falls to "fr",
  // 1036, in the second loop.
  for (const LocaleId& l : kLocaleIds) {
    if (locale == l.locale) return l.id;
  }
  for (const LocaleId& l : kLocaleIds) {
    if (language == l.locale) return l.id;
  }
  return kEnglishUs;
}

}  // namespace brelvo
