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

}  // namespace
}  // namespace brelvo
