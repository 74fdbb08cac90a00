/*
 * Drives the language singleton with small packs written to disk: loading by locale, languages
 * without a pack, outdated packs and packs that lack a required element. The fixture's tests work
 * on the same CLanguage, so it registers a recording message box before a test, then takes it back
 * and resets the pack afterwards. Run mode and environment variables belong to the process and
 * outlast the test that sets them.
 */
#include "updater/core/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "updater/core/language_texts.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

// DATA stands before INFO, and a TRANSLATOR on each side of VERSION, so a load gives the expected
// result only if ReadDocument rewinds before DATA and takes "late" rather than the first
// translator.
std::string Pack(const std::string& version, const std::string& data,
                 const std::string& language = "Français") {
  return "<?xml version=\"1.0\"?>\n<UPDATERLANGUAGE><DATA>" + data +
         "</DATA><INFO><TRANSLATOR>Équipe</TRANSLATOR><LANGUAGE>" + language +
         "</LANGUAGE><VERSION>" + version +
         "</VERSION><TRANSLATOR>late</TRANSLATOR></INFO>"
         "</UPDATERLANGUAGE>";
}

// Stands in for the user interface, so a test can count the messages and read their texts.
class RecordingBox : public LanguageMessageBox {
 public:
  void ShowError(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The next line asks for the updater root, so the paths are set up first.
    CPaths::GetInstance().InitSystemPaths();
    lng_ = fs::path(CPaths::GetInstance().GetUpdaterRoot()) / "lng";
    dir_ = fs::temp_directory_path() / ("language_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    L().SetMessageBox(&box_);
  }
  void TearDown() override {
    // box_ ends with the fixture while the singleton lives on, so the singleton must not keep the
    // pointer.
    L().SetMessageBox(nullptr);
    L().Reset();
    fs::remove(lng_ / "French.xml");  // only that test writes beside the updater
    fs::remove_all(dir_);
  }
  static CLanguage& L() { return CLanguage::GetInstance(); }
  std::string Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path lng_, dir_;
  RecordingBox box_;
};

TEST_F(LanguageTest, SystemLanguage3084LoadsTheFrenchPackFoundIgnoringCase) {
  // A pack named in another letter case than the table's "french".
  fs::create_directories(lng_);
  Write(lng_ / "French.xml", Pack("2.0",
                                  "<IDS_GENERAL_CANCEL>Annuler</IDS_GENERAL_CANCEL>"
                                  "<IDS_GENERAL_OK></IDS_GENERAL_OK>"
                                  "<IDS_SILENT_FINISH>Prêt !\\nVersion : %s</IDS_SILENT_FINISH>"));
  // Both variables take precedence over LANG and would hide the value set below.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "fr_CA.UTF-8", 1);
  ASSERT_EQ(CLanguage::SystemLanguageId(), 3084);
  // 3084 is listed under "french", so lng/french.xml is looked for and French.xml found.
  ASSERT_TRUE(L().LoadForLanguageId(CLanguage::SystemLanguageId()));
  EXPECT_TRUE(L().IsDocumentLoaded());
  EXPECT_EQ(L().GetName(), "Français");
  EXPECT_EQ(L().GetTranslator(), "late") << "TRANSLATOR is looked for after VERSION";
  EXPECT_EQ(L().GetText(10002), "Annuler");
  EXPECT_EQ(L().GetText(10001), "OK") << "an empty pack text gives the English one";
  EXPECT_EQ(L().GetText(10017), "Prêt !\nVersion : %s");
  EXPECT_EQ(L().GetText(10003), "Yes") << "missing in the pack";
  EXPECT_EQ(L().GetText(10173), "") << "an id without a key";
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(LanguageTest, UnlistedLanguagesAndMissingPacksKeepEnglish) {
  // Neither id is in the language table, so no file is looked for.
  for (std::uint16_t id : {1033, 1028}) {
    EXPECT_FALSE(L().LoadForLanguageId(id));
    EXPECT_EQ(L().GetName(), "English (default)");
    EXPECT_EQ(L().GetText(10001), "OK");
  }
  EXPECT_TRUE(L().LoadForLanguageId(1031)) << "listed, even though german.xml is missing";
  EXPECT_EQ(L().GetName(), "English (default)");
  EXPECT_FALSE(L().IsDocumentLoaded());
}

TEST_F(LanguageTest, OldPackIsRefusedWithTheMessageExceptInQuietModes) {
  std::string old_pack =
      Write(dir_ / "old.xml", Pack("1.9", "<IDS_GENERAL_OK>D'accord</IDS_GENERAL_OK>"));
  CSettings::GetInstance().ParseCommandLine("-mode full");
  EXPECT_FALSE(L().LoadFile(old_pack, "old", true));
  // ASSERT, because the next check reads element 0.
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0],
            "You are using a wrong version (1.9) of the language file!\nYou should use version "
            "2.0.0.0! Updater will now use default language (English)");
  EXPECT_EQ(L().GetName(), "english");
  EXPECT_EQ(L().GetText(10001), "OK");

  // The refusal stays the same; only the message is held back, so the count remains 1.
  for (const char* mode : {"-mode hidden", "-mode verysilent"}) {
    CSettings::GetInstance().ParseCommandLine(mode);
    EXPECT_FALSE(L().LoadFile(old_pack, "old", true));
  }
  EXPECT_EQ(box_.shown.size(), 1u) << "no message box in the hidden and very silent modes";
  CSettings::GetInstance().ParseCommandLine("-mode full");

  for (const char* version : {"2.0", "2.1", "2"}) {
    std::string ok =
        Write(dir_ / "ok.xml", Pack(version, "<IDS_GENERAL_OK>D'accord</IDS_GENERAL_OK>", ""));
    EXPECT_TRUE(L().LoadFile(ok, "given name", true)) << version;
    EXPECT_EQ(L().GetName(), "given name") << "the pack's LANGUAGE is empty";
    EXPECT_EQ(L().GetText(10001), "D'accord");
  }
}

TEST_F(LanguageTest, PackWithoutRequiredElementsIsNoPack) {
  // INFO has no TRANSLATOR, so ReadDocument fails before it reaches DATA and "Ja" is never served.
  std::string broken =
      Write(dir_ / "broken.xml",
            "<UPDATERLANGUAGE><INFO><LANGUAGE>x</LANGUAGE><VERSION>2.0</VERSION></INFO>"
            "<DATA><IDS_GENERAL_OK>Ja</IDS_GENERAL_OK></DATA></UPDATERLANGUAGE>");
  EXPECT_FALSE(L().LoadFile(broken, "x", true));
  EXPECT_EQ(L().GetText(10001), "OK");
  // Only an outdated version brings up the box.
  EXPECT_TRUE(box_.shown.empty());
}

TEST(LanguageTexts, EveryIdHasAKeyAndEnglish) {
  // Adding or removing a text changes this count.
  EXPECT_EQ(LanguageTextCount(), 164);
  EXPECT_EQ(CLanguage::GetKeyName(10175), "IDS_CONFIRMATION_CLOSEAPPLICATION_USER_EXPLANATION");
  EXPECT_EQ(CLanguage::GetKeyName(10140), "");
  EXPECT_EQ(EnglishTextOf(10009),
            "%s needs to be closed before installing the updates.\nDo you want to close %s now? "
            "(be sure to save your work first)");
  EXPECT_EQ(EnglishTextOf(10106), "Insufficient diskspace. There is %d mb needed.");
}

}  // namespace
}  // namespace brelvo
