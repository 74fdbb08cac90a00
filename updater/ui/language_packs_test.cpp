// The language packs that ship in update/lng/: each loads, holds every text and nothing else,
// and fills its placeholders in the order the callers pass them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/language_texts.h"
#include "updater/core/xml_cursor.h"
#include "updater/core/xml_text.h"
#include "updater/ui/ui_text.h"
#include "updater/update/install_steps.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

// The printf-style placeholders of a text, in order ("%s%d%s").
std::string Placeholders(const std::string& text) {
  static const std::regex kPlaceholder("%[sd]");
  std::string found;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) {
    found += it->str();
  }
  return found;
}

std::set<std::string> KnownKeys() {
  std::set<std::string> keys;
  for (int id = 10001; id <= 10175; ++id) {
    if (!LanguageKeyOf(id).empty()) keys.insert(std::string(LanguageKeyOf(id)));
  }
  return keys;
}

TEST(LanguagePacks, EveryShippedPackHoldsEveryTextWithTheEnglishPlaceholders) {
  const std::set<std::string> known = KnownKeys();
  ASSERT_EQ(known.size(), static_cast<size_t>(LanguageTextCount()));
  int packs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(BRELVO_LNG_DIR)) {
    if (entry.path().extension() != ".xml") continue;
    ++packs;
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    ASSERT_TRUE(CLanguage::GetInstance().LoadFile(entry.path().string(), file, false));
    EXPECT_NE(CLanguage::GetInstance().GetName(), file) << "the pack names its language";
    CLanguage::GetInstance().Reset();

    CXmlCursor x;
    ASSERT_TRUE(x.SetDoc(LoadXmlText(entry.path().string())));
    ASSERT_TRUE(x.FindElem("UPDATERLANGUAGE") && x.IntoElem());
    ASSERT_TRUE(x.FindElem("DATA") && x.IntoElem());
    std::set<std::string> seen;
    while (x.FindElem()) {
      const std::string key = x.GetTagName();
      EXPECT_TRUE(known.count(key)) << "unknown key " << key;
      EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
      EXPECT_FALSE(x.GetData().empty()) << key;
    }
    EXPECT_EQ(seen.size(), known.size()) << "texts missing";
    for (int id = 10001; id <= 10175; ++id) {
      const std::string key(LanguageKeyOf(id));
      if (key.empty() || !seen.count(key)) continue;
      x.ResetMainPos();
      ASSERT_TRUE(x.FindElem(key));
      EXPECT_EQ(Placeholders(x.GetData()), Placeholders(std::string(EnglishTextOf(id)))) << key;
    }
  }
  EXPECT_GE(packs, 2);
}

// The station writes language=Chinese_Simplified; the settings keep it in lower case.
TEST(LanguagePacks, TheStationsChineseLoadsUnderTheLowerCaseName) {
  CLanguage& language = CLanguage::GetInstance();
  ASSERT_TRUE(
      language.LoadFile(BRELVO_LNG_DIR "/chinese_simplified.xml", "chinese_simplified", false));
  EXPECT_EQ(language.GetName(), "\u7b80\u4f53\u4e2d\u6587");
  EXPECT_EQ(language.GetText(IDS_GENERAL_CANCEL), "\u53d6\u6d88");
  EXPECT_EQ(language.GetText(IDS_SILENT_FINISH),
            "\u66f4\u65b0\u5b8c\u6210\uff01\n\u65b0\u7248\u672c\uff1a%s");
  language.Reset();
}

// What the error and question boxes make of the packs' texts: the file of a failed action is
// named alone, whatever brackets the pack's action texts use, and the application to close once.
TEST(LanguagePacks, BoxesNameTheFileAloneAndTheApplicationOnce) {
  CLanguage& language = CLanguage::GetInstance();
  for (const char* pack : {"", "german", "Chinese_Simplified"}) {
    SCOPED_TRACE(pack);
    language.Reset();
    if (*pack != '\0') {
      ASSERT_TRUE(
          language.LoadFile(std::string(BRELVO_LNG_DIR) + "/" + pack + ".xml", pack, false));
    }
    for (int action : {IDS_ACTION_COPY, IDS_ACTION_DELETE, IDS_ACTION_RUN, IDS_ACTION_UNZIP,
                       IDS_ACTION_BACKUP, IDS_ACTION_REGISTER, IDS_ACTION_SETFILEATTR}) {
      EXPECT_EQ(ActionFileName(FormatActionText(action, "/opt/till/b (2).bin")), "b (2).bin")
          << language.GetText(action);
    }
    EXPECT_EQ(FormatText(language.GetText(IDS_ERROR_COPYFILE_EXPLANATION),
                         {ActionFileName(FormatActionText(IDS_ACTION_COPY, "C:\\Till\\b.bin"))}),
              FormatText(language.GetText(IDS_ERROR_COPYFILE_EXPLANATION), {"b.bin"}));
    // Texts that no action made: a path, or a name with a bracketed remark.
    EXPECT_EQ(ActionFileName("/srv/u/pack.zip"), "pack.zip");
    EXPECT_EQ(ActionFileName("C:\\App\\data.bin (copy)"), "data.bin");
    EXPECT_EQ(ActionFileName("updatefile.xml (12029)"), "updatefile.xml");

    const std::string app = "Corvane POS";
    const std::string question = FormatText(
        language.GetText(IDS_CONFIRMATION_CLOSEAPPLICATION_EXPLANATION), {app, app, app});
    EXPECT_NE(question.find(app), std::string::npos) << question;
    EXPECT_EQ(question.find(app), question.rfind(app)) << question;
  }
  language.Reset();
}

}  // namespace
}  // namespace brelvo
