/*
 * Runs the language dialog over a folder of small packs written for the occasion and checks what
 * it lists, what OK stores and what a rejected dialog leaves alone. The steps share the pack
 * folder, the settings object and one settings file, so each builds on the state the step before
 * it left. Each dialog is created afresh, because the list reflects the folder as it stood at
 * construction.
 */
#include "updater/ui/language_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "updater/core/language.h"
#include "updater/ui/dialog_test_env.h"

namespace brelvo {
namespace {

using LanguageDialog = testing::DialogTest;

std::string Pack(const std::string& name, const std::string& version) {
  return "<?xml version=\"1.0\"?>\n<UPDATERLANGUAGE><DATA><IDS_GENERAL_OK>Gut</IDS_GENERAL_OK>"
         "</DATA><INFO><LANGUAGE>" +
         name + "</LANGUAGE><VERSION>" + version +
         "</VERSION><TRANSLATOR>T</TRANSLATOR></INFO></UPDATERLANGUAGE>";
}

// One test writes the packs beside the updater, so no two runs share the folder at once.
TEST_F(LanguageDialog, ListsTheUsablePacksAndStoresTheChoice) {
  const std::filesystem::path lng =
      std::filesystem::path(CPaths::GetInstance().GetUpdaterRoot()) / "lng";
  // Packs left by an earlier run would break the exact count of three entries expected below.
  std::filesystem::remove_all(lng);
  std::filesystem::create_directories(lng);
  auto write = [&](const char* file, const std::string& text) {
    std::ofstream(lng / file, std::ios::binary) << text;
  };
  write("a_german.xml", Pack("Deutsch", "2.0.0.0"));
  write("b_old.xml", Pack("Old", "1.9.9.9"));
  write("c_german.xml", Pack("Deutsch", "2.1"));
  write("d_broken.xml", "<not a pack");
  write("e_dansk.xml", Pack("dansk", "2.0.0.0"));
  write("notes.txt", Pack("Text", "2.0.0.0"));
  const std::string ini = UseSettings("[UPDATER]\nLANGUAGE=user\n");
  const std::string before = Read(ini);

  // Plays one visit to the dialog and returns the language setting it leaves. The box must start
  // on the built-in entry each time, even on the second call, when "c_german" is already stored.
  auto pick = [&](const char* shown, bool remember) {
    CSelectLanguageDlg dlg;
    EXPECT_FALSE(CLanguage::GetInstance().IsDocumentLoaded());
    auto* box = dlg.findChild<QComboBox*>("languages");
    EXPECT_EQ(box->currentText(), "English (original)");
    box->setCurrentText(shown);
    dlg.findChild<QCheckBox*>("remember")->setChecked(remember);
    QTest::mouseClick(dlg.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    return CSettings::GetInstance().GetLanguage();
  };

  {
    CSelectLanguageDlg dlg;
    ASSERT_EQ(dlg.Entries().size(), 3u);
    // Entries follow the file names, while the box below is sorted without regard to case: a plain
    // byte sort would put "dansk" after "English (original)".
    EXPECT_EQ(dlg.Entries()[0].key, "a_german");
    EXPECT_EQ(dlg.Entries()[1].key, "c_german");
    EXPECT_EQ(dlg.Entries()[2].name, "dansk");
    QStringList items;
    auto* box = dlg.findChild<QComboBox*>("languages");
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    EXPECT_EQ(items, (QStringList{"dansk", "Deutsch", "Deutsch", "English (original)"}));
    EXPECT_FALSE(dlg.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    dlg.show();
    EXPECT_TRUE(testing::SaveScreenshot(dlg, "language_dialog"));
  }
  // Either "Deutsch" chooses the pack found later; without "remember" the file is untouched.
  EXPECT_EQ(pick("Deutsch", false), "c_german");
  EXPECT_EQ(Read(ini), before);
  EXPECT_EQ(pick("English (original)", true), "default");
  EXPECT_NE(Read(ini).find("LANGUAGE=default"), std::string::npos) << Read(ini);
  EXPECT_EQ(pick("dansk", true), "e_dansk");
  // Reading the file back shows that the choice reached the disk and not just the settings in
  // memory.
  CSettings::GetInstance().ReadSettingsFile(ini);
  EXPECT_EQ(CSettings::GetInstance().GetLanguage(), "e_dansk");

  // Escape changes nothing.
  CSettings::GetInstance().SetLanguage("user");
  {
    CSelectLanguageDlg dlg;
    dlg.findChild<QComboBox*>("languages")->setCurrentText("dansk");
    dlg.reject();
  }
  EXPECT_EQ(CSettings::GetInstance().GetLanguage(), "user");

  // No folder: the built-in entry alone.
  std::filesystem::remove_all(lng);
  CSelectLanguageDlg empty;
  EXPECT_TRUE(empty.Entries().empty());
  EXPECT_EQ(empty.findChild<QComboBox*>("languages")->count(), 1);
}

}  // namespace
}  // namespace brelvo
