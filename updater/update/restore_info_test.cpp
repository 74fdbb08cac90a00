/*
 * Tests the restore information together with the journal and the installed sections that feed it.
 * Most tests fill those two singletons, call Build and Write, then Reset the record before Read,
 * so that what they check can come from the file alone. Others write hand-made files to fix what
 * the reader accepts and what it refuses. The expected texts pin the exact bytes of the format, so
 * a change to an action line, an attribute's place or a line end shows up here.
 */
#include "updater/update/restore_info.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/file_digest.h"
#include "updater/update/installed_sections.h"
#include "updater/update/restore_journal.h"
#include "updater/update/update_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::WriteFileBytes;

// Adds the path of the record inside the test's folder, and the encoding that Write uses, to the
// shared update fixture.
class RestoreTest : public testing::UpdateTest {
 protected:
  std::string Path() const { return (dir_ / "restoreinfo.xml").string(); }
  // Builds the expected bytes apart from CRestoreInfo: the mark FF FE, then the text in UTF-16LE.
  static std::string Utf16File(const std::string& text) {
    return "\xff\xfe" + platform::FromUtf8(text, "UTF-16LE").value();
  }
};

TEST_F(RestoreTest, JournalKeepsTheFirstBackupOfAPath) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  EXPECT_TRUE(journal.AddCopy("/rb/opt/shop/shop", "/opt/shop/shop"));
  // The first backup holds the file as it was before the update; a later one would hold content
  // already changed, so it is refused.
  EXPECT_FALSE(journal.AddCopy("/rb/later", "/opt/shop/shop"));
  EXPECT_TRUE(journal.AddCopy("/rb/opt/shop/SHOP", "/opt/shop/SHOP")) << "letter case counts";
  EXPECT_TRUE(journal.AddDelete("/opt/shop/new.so"));
  EXPECT_FALSE(journal.AddDelete("/opt/shop/new.so"));
  EXPECT_TRUE(journal.AddRegistry("HKEY_CURRENT_USER\\Software\\Shop\\A", "1"));
  // Registry and unregister entries are not checked for duplicates, unlike copies and deletes.
  EXPECT_TRUE(journal.AddRegistry("HKEY_CURRENT_USER\\Software\\Shop\\A", "2"));
  EXPECT_TRUE(journal.AddUnregister("/opt/shop/a.so"));
  EXPECT_TRUE(journal.AddUnregister("/opt/shop/a.so"));
  // Two copies, one delete, two registry and two unregister entries; the refused second copy and
  // second delete are not among them.
  ASSERT_EQ(journal.GetEntryCount(), 7);
  EXPECT_EQ(journal.GetEntry(0).first, "/rb/opt/shop/shop");
  // Index 3 is the first registry entry, after the two copies and the delete, so entries keep the
  // order in which they were added.
  EXPECT_EQ(journal.GetEntry(3).kind, ROLLBACKACTION_REGISTRY);
  EXPECT_TRUE(journal.HasEntryFor("/opt/shop/shop"));
  EXPECT_TRUE(journal.HasEntryFor("/opt/shop/new.so"));
  EXPECT_FALSE(journal.HasEntryFor("/rb/opt/shop/shop")) << "a backup path is no target";
  EXPECT_TRUE(journal.HasRegistryEntry("HKEY_CURRENT_USER\\Software\\Shop\\A"));

  journal.DeleteEntries();
  // One entry beyond the capacity: the count stops at the limit and a single log line reports it.
  for (int i = 0; i < CRestoreJournal::kMaxEntries + 1; ++i) journal.AddUnregister("/x");
  EXPECT_EQ(journal.GetEntryCount(), CRestoreJournal::kMaxEntries);
  EXPECT_EQ(LogLinesStartingWith("CRestoreJournal -> more than " +
                                 std::to_string(CRestoreJournal::kMaxEntries) + " entries")
                .size(),
            1u);
}

TEST_F(RestoreTest, FileBytesAreExactlyTheFormAndReadBackUnchanged) {
  CInstalledSections::GetInstance().SetVersion("core", "1.0");
  // The name carries a character that needs escaping and capitals; the expected text below shows
  // it in lower case, the version with its quotes escaped.
  CInstalledSections::GetInstance().SetVersion("A&B", "2\"x\"");
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  // No file is created at this backup path, so the copy line is expected in its plain form without
  // seal attributes.
  journal.AddCopy("/rb/opt/shop/shop", "/opt/shop/shop");
  journal.AddDelete("/opt/shop/new.so");
  journal.AddRegistry("HKEY_CURRENT_USER\\Software\\Shop\\Path",
                      "\"C:\\Program Files\\shop.exe\" -x <y>");
  journal.AddUnregister("/opt/shop/a.so");
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  info.Build();
  ASSERT_TRUE(info.Write(Path()));

  const std::string want =
      "<RESTOREINFO version=\"1.0\">\r\n"
      "  <SECTIONS>\r\n"
      "    <SECTION name=\"core\" version=\"1.0\" />\r\n"
      "    <SECTION name=\"a&amp;b\" version=\"2&quot;x&quot;\" />\r\n"
      "  </SECTIONS>\r\n"
      "  <ACTIONS>\r\n"
      "    <ACTION type=\"copy\" old=\"/rb/opt/shop/shop\" new=\"/opt/shop/shop\" />\r\n"
      "    <ACTION type=\"delete\" location=\"/opt/shop/new.so\" />\r\n"
      "    <ACTION type=\"registry\" key=\"HKEY_CURRENT_USER\\Software\\Shop\\Path\" "
      "value=\"&quot;C:\\Program Files\\shop.exe&quot; -x &lt;y&gt;\" />\r\n"
      "    <ACTION type=\"unregister\" file=\"/opt/shop/a.so\" />\r\n"
      "  </ACTIONS>\r\n"
      "</RESTOREINFO>";
  // Compares whole files, so the mark, the CR LF line ends and the missing last line end are all
  // covered.
  EXPECT_EQ(FileBytes(Path()), Utf16File(want));

  // Emptied first, so the equal text afterwards has to come from the file and not from what Build
  // left behind.
  info.Reset();
  ASSERT_TRUE(info.Read(Path()));
  EXPECT_EQ(info.GetText(), want);
  EXPECT_EQ(info.GetVersion(), "1.0");
  ASSERT_EQ(info.GetSectionCount(), 2);
  EXPECT_EQ(info.GetSection(1).name, "a&b");
  ASSERT_EQ(info.GetActionCount(), 4);
  // Index 2 is the registry action, after the copy and the delete. Its value checks that quotes
  // and angle brackets survive the round trip.
  const auto* registry = dynamic_cast<const CRestoreActionRegistry*>(&info.GetAction(2));
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->GetValue(), "\"C:\\Program Files\\shop.exe\" -x <y>");
  // The entry was added with plain text, so neither type nor existence may appear after reading.
  EXPECT_FALSE(registry->GetPrior().has_value());

  info.Reset();
  // Journal and sections are emptied while the settings stay, so the version is still expected
  // although both lists are empty.
  journal.DeleteEntries();
  CInstalledSections::GetInstance().Reset();
  info.Build();
  EXPECT_EQ(info.GetText(),
            "<RESTOREINFO version=\"1.0\">\r\n  <SECTIONS>\r\n  </SECTIONS>\r\n  <ACTIONS>\r\n"
            "  </ACTIONS>\r\n</RESTOREINFO>")
      << "an update that changed nothing";
}

TEST_F(RestoreTest, RegistryEntriesKeepTheValueTypeAndExistence) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  // The three entries cover a value that did not exist, one that did, and one recorded as plain
  // text without type or existence.
  journal.AddRegistry("HKEY_CURRENT_USER\\Software\\Shop\\Count",
                      RegistrySnapshot{false, "dword", ""});
  // An XML parser turns raw line breaks and tabs in an attribute into blanks, so this text returns
  // unchanged only if they are written as character references.
  journal.AddRegistry("HKEY_CURRENT_USER\\Software\\Shop\\Note",
                      RegistrySnapshot{true, "string", "two\nlines\tand a tab"});
  journal.AddRegistry("HKEY_CURRENT_USER\\Software\\Shop\\Old", "plain");
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  info.Build();
  ASSERT_TRUE(info.Write(Path()));
  EXPECT_NE(info.GetText().find("key=\"HKEY_CURRENT_USER\\Software\\Shop\\Count\" value=\"\" "
                                "valuetype=\"dword\" existed=\"false\" />\r\n"),
            std::string::npos);
  info.Reset();
  ASSERT_TRUE(info.Read(Path()));
  ASSERT_EQ(info.GetActionCount(), 3);
  auto prior = [&](int i) {
    return dynamic_cast<const CRestoreActionRegistry&>(info.GetAction(i)).GetPrior();
  };
  EXPECT_EQ(prior(0), (RegistryPrior{"dword", false}));
  EXPECT_EQ(dynamic_cast<const CRestoreActionRegistry&>(info.GetAction(1)).GetValue(),
            "two\nlines\tand a tab");
  EXPECT_EQ(prior(1), (RegistryPrior{"string", true}));
  EXPECT_FALSE(prior(2).has_value());

  // SnapshotOf is what turns a recorded prior back into something a restore can use: existed false
  // calls for a delete, and no prior at all is taken as an existing string.
  const RegistrySnapshot absent = SnapshotOf("", RegistryPrior{"dword", false});
  EXPECT_FALSE(absent.existed);
  const RegistrySnapshot plain = SnapshotOf("plain", std::nullopt);
  EXPECT_TRUE(plain.existed);
  EXPECT_EQ(plain.type, "string");
  EXPECT_EQ(plain.text, "plain");
}

TEST_F(RestoreTest, ReadingIsLenientButExact) {
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  EXPECT_FALSE(info.Read((dir_ / "missing.xml").string()));
  // Well-formed XML with another root is refused.
  WriteFileBytes(Path(), "<OTHER/>");
  EXPECT_FALSE(info.Read(Path()));

  // Plain UTF-8, ACTIONS before SECTIONS, no escaping of "&", unknown and capitalised types.
  WriteFileBytes(Path(),
                 "<RESTOREINFO version=\"1 & 2\"><ACTIONS>"
                 "<ACTION type=\"Copy\" old=\"a\" new=\"b\"/>"
                 "<ACTION type=\"move\" old=\"a\" new=\"b\"/>"
                 "<ACTION type=\"copy\" old=\"R&D\"/>"
                 "<ACTION type=\"unregister\" file=\"终端.so\"/>"
                 "</ACTIONS><SECTIONS><SECTION name=\"core\"/></SECTIONS></RESTOREINFO>");
  // Accepted although the file has no byte-order mark, bare "&" characters and ACTIONS ahead of
  // SECTIONS.
  ASSERT_TRUE(info.Read(Path()));
  EXPECT_EQ(info.GetVersion(), "1 & 2");
  // Four actions are in the file, but "Copy" and "move" are no known types: the comparison is
  // exact, so the capitalised one is passed over too.
  ASSERT_EQ(info.GetActionCount(), 2);
  const auto& copy = dynamic_cast<const CRestoreActionCopy&>(info.GetAction(0));
  EXPECT_EQ(copy.GetOld(), "R&D");
  EXPECT_EQ(copy.GetNew(), "") << "a missing attribute";
  EXPECT_EQ(dynamic_cast<const CRestoreActionUnregister&>(info.GetAction(1)).GetFile(), "终端.so");
  ASSERT_EQ(info.GetSectionCount(), 1);
  EXPECT_EQ(info.GetSection(0).version, "");

  // An empty ACTIONS element is enough for a valid record, and SECTIONS may be missing.
  WriteFileBytes(Path(), Utf16File("<RESTOREINFO version=\"3\"><ACTIONS/></RESTOREINFO>"));
  ASSERT_TRUE(info.Read(Path()));
  EXPECT_EQ(info.GetActionCount(), 0) << "the earlier read is cleared";
  EXPECT_EQ(info.GetSectionCount(), 0);
}

// A record that is not whole refuses the restore: each of these reads as nothing, with a reason.
TEST_F(RestoreTest, DamagedRecordIsRefusedWhole) {
  CInstalledSections::GetInstance().SetVersion("core", "1.0");
  const std::string backup = (dir_ / "rb" / "shop").string();
  fs::create_directories(dir_ / "rb");
  WriteFileBytes(backup, "release 1 of the shop");
  // Twelve actions make the file long enough for the cuts at byte 200 and in its middle to fall
  // well inside the content.
  for (int i = 0; i < 12; ++i) {
    CRestoreJournal::GetInstance().AddCopy(backup, "/opt/shop/shop" + std::to_string(i));
  }
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  info.Build();
  ASSERT_TRUE(info.Write(Path()));
  const std::string whole = FileBytes(Path());
  std::string many = "<RESTOREINFO><ACTIONS>";
  // One action more than the capacity; the deletes need no location, since a missing attribute
  // reads as empty text.
  for (int i = 0; i < CRestoreInfo::kMaxActions + 1; ++i) many += "<ACTION type=\"delete\"/>";
  // Left open at the end, so that each seal case can add its own attributes and close the element.
  const std::string line = "<ACTION type=\"copy\" old=\"a\" new=\"b\"";
  struct Case {
    std::string name, bytes, reason;
  };
  // The cuts count bytes of UTF-16LE, two per character here. The first 21 bytes are the mark,
  // nine characters and half of a tenth; dropping the last 4 removes the final two characters of
  // the closing tag. The file with just its mark is not empty as bytes but gives no text, so its
  // reason is the one for malformed XML.
  const std::vector<Case> cases = {
      {"empty", "", "empty"},
      {"cut after its mark", whole.substr(0, 2), "well-formed"},
      {"cut in its first line", whole.substr(0, 21), "well-formed"},
      {"cut in the middle", whole.substr(0, whole.size() / 2), "well-formed"},
      {"cut half a character short", whole.substr(0, whole.size() - 1), "well-formed"},
      {"cut before its last element's end", whole.substr(0, whole.size() - 4), "well-formed"},
      {"not XML", "this is no restore information", "well-formed"},
      {"zero bytes in its middle", whole.substr(0, 200) + std::string(200, '\0'), "well-formed"},
      {"no RESTOREINFO", "<OTHER><ACTIONS/></OTHER>", "RESTOREINFO"},
      {"no ACTIONS", Utf16File("<RESTOREINFO version=\"1.0\"><SECTIONS/></RESTOREINFO>"),
       "ACTIONS"},
      {"a size that is no number",
       "<RESTOREINFO><ACTIONS>" + line + " size=\"12a\" sha256=\"" + std::string(64, 'a') +
           "\"/></ACTIONS></RESTOREINFO>",
       "seal"},
      {"a short digest",
       "<RESTOREINFO><ACTIONS>" + line + " size=\"12\" sha256=\"abc\"/></ACTIONS></RESTOREINFO>",
       "seal"},
      {"more actions than it can hold", many + "</ACTIONS></RESTOREINFO>", "more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(info.Read(Path()));  // a whole one first: the refusal must clear it
    ASSERT_EQ(info.GetActionCount(), 12);
    WriteFileBytes(Path(), c.bytes);
    auto read = info.Read(Path());
    ASSERT_FALSE(read);
    // Looks for a part of the message, enough to prove that the file was refused for the intended
    // fault and not for an earlier one.
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    EXPECT_EQ(info.GetActionCount(), 0);
    EXPECT_EQ(info.GetSectionCount(), 0);
    // The version is checked too, because a fault found late, such as a damaged seal, comes after
    // the version has been stored.
    EXPECT_EQ(info.GetVersion(), "");
    // Puts the intact file back, which the next case reads first.
    WriteFileBytes(Path(), whole);
  }
  // The two paths fail with the same kind of reason, which differs from the one for an empty file.
  for (const fs::path& missing : {dir_ / "missing.xml", dir_}) {  // none, and a folder in its place
    auto read = info.Read(missing.string());
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("cannot be read"), std::string::npos) << read.error();
  }
}

// Each copy action carries the size and digest of its backup as the update left it; the older
// form without them still reads, without a seal.
TEST_F(RestoreTest, CopyActionsCarryTheSealOfTheirBackup) {
  const fs::path rb = dir_ / "rb";
  fs::create_directories(rb / "data" / "sub");
  WriteFileBytes((rb / "shop").string(), "release 1 of the shop");
  WriteFileBytes((rb / "data" / "a.txt").string(), "a");
  WriteFileBytes((rb / "data" / "sub" / "b.txt").string(), "bb");
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  journal.AddCopy((rb / "shop").string(), "/opt/shop/shop");
  journal.AddCopy((rb / "data").string(), "/opt/shop/data");
  // This backup is not created, so sealing it fails while the other two succeed.
  journal.AddCopy((rb / "gone").string(), "/opt/shop/gone");
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  info.Build();
  ASSERT_TRUE(info.Write(Path()));
  // The digest is computed from the content directly, so the test does not depend on SealOf for
  // the single file.
  const std::string sha =
      platform::DigestHex(platform::DigestKind::kSha256, "release 1 of the shop");
  EXPECT_NE(info.GetText().find("new=\"/opt/shop/shop\" size=\"21\" sha256=\"" + sha + "\" />"),
            std::string::npos)
      << info.GetText();
  // The folder holds "a" and "bb": two files, 1 + 2 = 3 bytes, with the file in the sub-folder
  // counted.
  EXPECT_NE(info.GetText().find("new=\"/opt/shop/data\" files=\"2\" size=\"3\" sha256=\""),
            std::string::npos);
  EXPECT_NE(info.GetText().find("new=\"/opt/shop/gone\" />"), std::string::npos)
      << "a backup that cannot be read is kept without a seal";
  info.Reset();
  ASSERT_TRUE(info.Read(Path()));
  ASSERT_EQ(info.GetActionCount(), 3);
  // Returns the seal by value, as an optional that is empty for an action without one.
  auto seal = [&](int i) {
    return dynamic_cast<const CRestoreActionCopy&>(info.GetAction(i)).GetSeal();
  };
  // The seals read from the file must equal seals computed afresh, which also proves that the
  // unchanged backups give the same result twice.
  EXPECT_EQ(seal(0), SealOf((rb / "shop").string()).value());
  EXPECT_EQ(seal(1), SealOf((rb / "data").string()).value());
  EXPECT_EQ(seal(1)->files, 2);
  EXPECT_FALSE(seal(2));
  // Changes one letter and neither size nor number of files, so the digest alone can tell the two
  // states apart.
  WriteFileBytes((rb / "data" / "sub" / "b.txt").string(), "bB");
  EXPECT_NE(seal(1), SealOf((rb / "data").string()).value())
      << "a changed file changes the folder's";
}

// The parent folders do not exist and Write does not make them, so it must report failure through
// its result.
TEST_F(RestoreTest, WriteReportsAFileThatCannotBeMade) {
  EXPECT_FALSE(
      CRestoreInfo::GetInstance().Write((dir_ / "no/such/folder/restoreinfo.xml").string()));
  EXPECT_EQ(CRestoreInfo::DefaultPath(), Temp() + "restoreinfo.xml");
}

}  // namespace
}  // namespace brelvo
