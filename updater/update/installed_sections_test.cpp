/*
 * Tests the list of installed sections through its public methods, with real files in the
 * fixture's folder. The cases cover names and capitals, the round trip through the file, damaged
 * files, the file's name and the capacity. Since the list is a singleton, a test calls Reset where
 * it needs an empty list again halfway.
 */
#include "updater/update/installed_sections.h"

#include <gtest/gtest.h>

#include "updater/update/update_test_support.h"

namespace brelvo {
namespace {

using testing::FileBytes;
using testing::WriteFileBytes;

class InstalledSectionsTest : public testing::UpdateTest {
 protected:
  std::string Path() const { return (dir_ / "sections_Shop.xml").string(); }
};

TEST_F(InstalledSectionsTest, VersionsByLowerCasedName) {
  CInstalledSections& s = CInstalledSections::GetInstance();
  EXPECT_EQ(s.GetVersion("core"), "0.0.0.0");
  s.SetVersion("Core", "1.2");
  EXPECT_EQ(s.GetVersion("CORE"), "1.2");
  // Both spellings become "core", so this replaces the version and the count stays 1.
  s.SetVersion("core", "1.3");
  ASSERT_EQ(s.GetCount(), 1);
  EXPECT_EQ(s.GetEntry(0).version, "1.3");

  s.Reset();
  WriteFileBytes(Path(),
                 "<?xml version=\"1.0\" ?><SECTIONS><SECTION name=\"Core\" version=\"1\"/>"
                 "<SECTION version=\"2\"/></SECTIONS>");
  ASSERT_TRUE(s.Read(Path()));
  ASSERT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetVersion("Core"), "0.0.0.0") << "a name read with capitals never matches";
  // SetVersion looks for "core", while the list holds "Core" and an empty name. Neither matches,
  // so a third entry is added.
  s.SetVersion("Core", "1.5");
  EXPECT_EQ(s.GetCount(), 3);
  EXPECT_EQ(s.GetEntry(1).name, "") << "a missing attribute";
  // The three entries stay and the file's two are added again, duplicates included, which makes
  // five.
  ASSERT_TRUE(s.Read(Path()));
  EXPECT_EQ(s.GetCount(), 5) << "reading appends";
}

TEST_F(InstalledSectionsTest, FileIsUtf8AndReadsBackTheSame) {
  CInstalledSections& s = CInstalledSections::GetInstance();
  s.SetVersion("终端", "1.0");
  // These characters have a meaning in XML, so they come back unchanged only if Write escapes them
  // and Read undoes it.
  s.SetVersion("a&b\"", "<2>");
  ASSERT_TRUE(s.Write(Path()));
  const std::string bytes = FileBytes(Path());
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" ?>")) << "no byte-order mark";
  EXPECT_NE(bytes.find("终端"), std::string::npos) << "UTF-8 as it stands";
  s.Reset();
  ASSERT_TRUE(s.Read(Path()));
  ASSERT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetVersion("终端"), "1.0");
  EXPECT_EQ(s.GetEntry(1).name, "a&b\"");
  EXPECT_EQ(s.GetEntry(1).version, "<2>");

  s.Reset();
  // Write reports success although it leaves the file untouched, so the bytes are compared as
  // well.
  ASSERT_TRUE(s.Write(Path()));
  EXPECT_EQ(FileBytes(Path()), bytes) << "an empty list leaves the file alone";
  ASSERT_TRUE(s.Read((dir_ / "missing.xml").string())) << "a missing file is no installed section";
  EXPECT_EQ(s.GetCount(), 0);
}

// A file that is there is read whole or not at all: each of these adds nothing and says why.
TEST_F(InstalledSectionsTest, DamagedFileIsRefusedWhole) {
  CInstalledSections& s = CInstalledSections::GetInstance();
  s.SetVersion("core", "1.0");
  s.SetVersion("prices", "2.0");
  ASSERT_TRUE(s.Write(Path()));
  const std::string whole = FileBytes(Path());
  struct Case {
    std::string name, bytes, reason;
  };
  // The cut at the end takes off the line break and "S>", leaving "</SECTION". Every entry is
  // still complete at that point, yet the file must be refused, because a reader that took what it
  // could would hide the damage.
  for (const Case& c : {Case{"empty", "", "empty"},
                        Case{"cut in the middle", whole.substr(0, whole.size() / 2), "well-formed"},
                        Case{"cut at its end", whole.substr(0, whole.size() - 4), "well-formed"},
                        Case{"not XML", "core=1.0", "well-formed"},
                        Case{"no SECTIONS", "<?xml version=\"1.0\" ?><OTHER/>", "SECTIONS"}}) {
    SCOPED_TRACE(c.name);
    // The list starts empty in each case, so a count of 0 afterwards shows that nothing was added
    // before the refusal.
    s.Reset();
    WriteFileBytes(Path(), c.bytes);
    auto read = s.Read(Path());
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    EXPECT_EQ(s.GetCount(), 0);
  }
  fs::remove(Path());
  // A folder does exist at the path, so it must not pass for a file that was never written; the
  // failure comes from reading it.
  fs::create_directories(Path());
  auto read = s.Read(Path());
  ASSERT_FALSE(read) << "a folder in its place";
  EXPECT_NE(read.error().find("cannot be read"), std::string::npos) << read.error();
}

TEST_F(InstalledSectionsTest, FileOfTheConfiguredApplication) {
  CSettings::GetInstance().ParseCommandLine("-appname Cashdesk");
  EXPECT_EQ(CInstalledSections::FilePath(),
            CPaths::GetInstance().GetUpdaterRoot() + "sections_Cashdesk.xml");
  CSettings::GetInstance().ParseCommandLine("-appname ../x/y");
  EXPECT_EQ(CInstalledSections::FilePath(),
            CPaths::GetInstance().GetUpdaterRoot() + "sections_.._x_y.xml");
  // The settings are process-wide, so the test does not end with the odd name still set.
  CSettings::GetInstance().ParseCommandLine("-appname Shop");
}

TEST_F(InstalledSectionsTest, CapacityIsKept) {
  CInstalledSections& s = CInstalledSections::GetInstance();
  // The loop runs from 0 to 1024 and offers 1025 different names. Only the last, "s1024", is
  // refused, hence exactly one log line.
  for (int i = 0; i < CInstalledSections::kMaxEntries + 1; ++i) {
    s.SetVersion("s" + std::to_string(i), "1");
  }
  EXPECT_EQ(s.GetCount(), CInstalledSections::kMaxEntries);
  EXPECT_EQ(LogLinesStartingWith("CInstalledSections -> more than").size(), 1u);
}

}  // namespace
}  // namespace brelvo
