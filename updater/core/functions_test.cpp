/*
 * Checks the helper singleton against literal expectations: versions, registry paths and addresses
 * as pure text, then counting, deleting and dating real files. The file tests share a fixture that
 * gives each its own temporary folder and removes it afterwards. The log test opens the shared log
 * on a temporary file, makes one comparison, closes the log and reads the line back.
 */
#include "updater/core/functions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/encoding.h"
#include "platform/file_test_support.h"
#include "updater/core/log.h"

namespace brelvo {
namespace {

using platform::FileBytes;

namespace fs = std::filesystem;

CFunctions& F() { return CFunctions::GetInstance(); }

// The log file's text as UTF-8, without its byte-order mark.
std::string ReadLog(const fs::path& p) {
  // The UTF-16LE mark takes two bytes; substr throws on a shorter file, so a log that was never
  // written fails the test.
  std::string bytes = FileBytes(p).substr(2);
  return *platform::ToUtf8(bytes, "UTF-16LE");
}

class FunctionsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side apart; a leftover folder of the same name is
    // cleared first.
    dir_ = fs::temp_directory_path() /
           ("functions_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Deleting the entries of a folder needs write permission on it, so the owner's rights are
    // restored first.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  void Write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  fs::path dir_;
};

TEST(CompareVersions, SeparatorsAndLengths) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // "2, 0, 0, 5" has no ".", so "," splits it, and the spaces go afterwards. "-1" becomes an empty
  // part and "1", so the second part decides: 1 against 0. "99999999999" equals "2147483647"
  // because a part too large for 32 bits is read as the highest value.
  for (const Case& c :
       {Case{"1.0", "1.0.0.0", 0}, Case{"1.10", "1.9", 1}, Case{"1.2", "1,3", 2},
        Case{"2, 0, 0, 5", "2.0.0.5", 0}, Case{"1..2", "1.0.2", 0}, Case{"5", "5.0", 0},
        Case{"", "0.0.0.1", 2}, Case{"abc", "0", 0}, Case{"1.2-3", "1.2", 0},
        Case{"1.1 2", "1.12", 0}, Case{"1_2", "1|2", 0}, Case{"1-3", "1 2", 1},
        Case{"12b", "12", 0}, Case{"2.0", "1.9", 1}, Case{"1.9", "2.0.0.0", 2},
        Case{"-1", "0", 1} /* "-" separates */, Case{"99999999999", "2147483647", 0}}) {
    EXPECT_EQ(F().CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(F().GetVersionSeparator("1.2-3"), ".");
  EXPECT_EQ(F().GetVersionSeparator("7"), "");
}

TEST(CompareVersions, LogsCloudThenLocal) {
  fs::path log = fs::temp_directory_path() / ("compare_" + std::to_string(getpid()) + ".log");
  ASSERT_TRUE(CLog::GetInstance().Open(log.string(), false));
  F().CompareVersions("2.0", "1.9");
  // Closed before the file is read, and so that later tests don't write into it.
  CLog::GetInstance().Close();
  EXPECT_EQ(ReadLog(log), "Local/Cloud version:1.9-2.0\r\n");
  fs::remove(log);
}

TEST(Functions, RegistryPathsAddressesAndShortTexts) {
  const char* full = "HKEY_LOCAL_MACHINE\\Software\\A\\B\\Value";
  EXPECT_EQ(F().GetRegistryRootKey(full), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(F().GetRegistrySubKey(full), "Software\\A\\B");
  EXPECT_EQ(F().GetRegistryValueName(full), "Value");
  // With one "\" the sub-key and the value name are the same text; without one all three parts are
  // the whole text.
  EXPECT_EQ(F().GetRegistrySubKey("HKEY_CURRENT_USER\\Name"), "Name");
  EXPECT_EQ(F().GetRegistryValueName("HKEY_CURRENT_USER\\Name"), "Name");
  for (const char* part : {"HKEY_USERS"}) {
    EXPECT_EQ(F().GetRegistryRootKey(part), part);
    EXPECT_EQ(F().GetRegistrySubKey(part), part);
    EXPECT_EQ(F().GetRegistryValueName(part), part);
  }
  EXPECT_TRUE(F().IsUrl("http://h"));
  EXPECT_TRUE(F().IsUrl("www.h"));
  EXPECT_FALSE(F().IsUrl("HTTP://h"));
  EXPECT_FALSE(F().IsUrl("ftp://h"));
  EXPECT_FALSE(F().IsUrl("\\\\server\\x"));
  EXPECT_EQ(F().CutBracketSuffix("Can't connect (12029)"), "Can't connect");
  EXPECT_EQ(F().CutBracketSuffix("a (b) c (d)"), "a (b) c");
  EXPECT_EQ(F().CutBracketSuffix("no bracket  "), "no bracket  ");
}

TEST_F(FunctionsFilesTest, CountMeasureAndTellFoldersFromFiles) {
  Write(dir_ / "a.txt", std::string(100, 'a'));
  Write(dir_ / ".hidden", std::string(7, 'h'));
  Write(dir_ / "sub/b.txt", std::string(50, 'b'));
  Write(dir_ / "sub/deep/c.txt", std::string(25, 'c'));
  Write(dir_ / ".dotdir/d.txt", "d");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "loop");  // counted as an entry, not entered

  // a.txt and the link count; sub is a folder and the dot names are left out.
  EXPECT_EQ(F().GetFolderFiles(dir_.string(), false), 2);
  // Adds b.txt and c.txt; entering the link would count them twice, and .dotdir is not entered
  // either.
  EXPECT_EQ(F().GetFolderFiles(dir_.string(), true), 4);
  EXPECT_EQ(F().GetFolderSize(dir_.string(), true), 175);
  EXPECT_EQ(F().GetFolderSize(dir_.string(), false), 100);
  EXPECT_EQ(F().GetFolderFiles((dir_ / "missing").string(), true), 0);

  EXPECT_TRUE(F().IsFolder(dir_.string()));
  EXPECT_TRUE(F().IsFolder((dir_ / "missing").string()));
  EXPECT_FALSE(F().IsFolder((dir_ / "a.txt").string()));
}

TEST_F(FunctionsFilesTest, DeleteFolderStaysInsideTheTree) {
  fs::path outside = dir_ / "outside";
  Write(outside / "keep.txt", "keep");
  fs::path tree = dir_ / "tree";
  Write(tree / ".dot", "x");
  Write(tree / "sub/f.txt", "f");
  fs::create_directory_symlink(outside, tree / "link");
  fs::create_directories(tree / "locked/inner");
  Write(tree / "locked/inner/g.txt", "g");
  // Without write permission on inner an ordinary user can't delete g.txt, so the empty tree
  // expected below shows that DeleteFolder copes with such folders.
  fs::permissions(tree / "locked/inner", fs::perms::owner_read | fs::perms::owner_exec);

  F().DeleteFolder(tree.string() + "\\", false);  // trailing separator of either kind
  EXPECT_TRUE(fs::is_directory(tree));
  EXPECT_TRUE(fs::is_empty(tree));
  EXPECT_EQ(FileBytes(outside / "keep.txt"), "keep");

  Write(tree / "again.txt", "a");
  F().DeleteFolder(tree.string(), true);  // no trailing separator
  EXPECT_FALSE(fs::exists(tree));

  // A folder that is a link: only the link goes, with the remove flag.
  fs::create_directory_symlink(outside, dir_ / "alias");
  F().DeleteFolder((dir_ / "alias").string(), false);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // With the trailing slash the system would resolve the path to the target folder; still only the
  // link may go.
  F().DeleteFolder((dir_ / "alias/").string(), true);
  // symlink_status looks at the link itself; a plain exists would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "alias")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(FunctionsFilesTest, FileFacts) {
  fs::path file = dir_ / "f.bin";
  Write(file, "abc");
  // tm counts years from 1900 and months from 0, so 124, 1 and 29 mean 29 February 2024.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  // Lets mktime work out summer time itself; the time set and the text expected are both local, so
  // the zone doesn't matter.
  tm.tm_isdst = -1;
  struct timespec times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  EXPECT_EQ(F().GetFileDate(file.string()), "2024-02-29");
  EXPECT_EQ(F().GetFileDateTime(file.string()), "2024-02-29/07:08:09");
  EXPECT_EQ(F().GetFileSize(file.string()), 3);
  EXPECT_EQ(F().GetFileHash(file.string()), "900150983cd24fb0d6963f7d28e17f72");

  Write(dir_ / "empty", "");
  EXPECT_EQ(F().GetFileHash((dir_ / "empty").string()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(F().GetFileVersion(file.string()), "0.0.0.0") << "no version block";

  std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(F().GetFileDate(missing), "1970-01-01");
  EXPECT_EQ(F().GetFileDateTime(missing), "1970-01-01/00:00:00");
  EXPECT_EQ(F().GetFileSize(missing), -1);
  EXPECT_EQ(F().GetFileHash(missing), "");
  EXPECT_EQ(F().GetFileVersion(missing), "0.0.0.0");
}

}  // namespace
}  // namespace brelvo
