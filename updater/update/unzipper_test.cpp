/*
 * Builds small archives with WriteZip, reads them back through CUnzipper and checks both the
 * returned results and the contents, modes and times that end up on disk. The fixture gives each
 * test its own scratch folder, and ExtractAll walks an archive from the first entry to the end,
 * keeping one result per entry. A refused or damaged entry shows as false from UnzipFile, and
 * several tests also check that it left nothing in the folder.
 */
#include "updater/update/unzipper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/file_test_support.h"
#include "platform/socket_owner.h"
#include "updater/update/zip_test_support.h"

namespace brelvo {
namespace {

using platform::FileBytes;

namespace fs = std::filesystem;

using testing::Entry;
using testing::WriteZip;

class UnzipperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("unzipper_" + std::to_string(platform::SelfPid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind by an earlier run with the same process id would bring stale files into
    // the checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Extracts every entry and returns the results in entry order.
  std::vector<bool> ExtractAll(CUnzipper& z, const fs::path& out, bool ignore_path = false) {
    std::vector<bool> results;
    for (bool more = z.FirstEntry(); more; more = z.NextEntry()) {
      // A refused entry gives false but doesn't end the walk, so position i of the result belongs
      // to entry i of the archive.
      results.push_back(z.UnzipFile(out.string(), ignore_path));
    }
    return results;
  }

  fs::path dir_;
};

TEST_F(UnzipperTest, ExtractsNestedFoldersWithDosTimesAsLocalTime) {
  fs::path zip = dir_ / "a.zip";
  // The folder entry has both the directory attribute 0x10 and a trailing backslash, which
  // GetEntryInfo turns into "/". The last entry is stored uncompressed (method 0).
  WriteZip(zip, {{"top.txt", "top"},
                 {"sub\\", "", Z_DEFLATED, nullptr, 0, 0x10},
                 {"sub/deeper/file.bin", std::string(5000, 'x')},
                 {"win\\style.txt", "backslashes", 0}});
  CUnzipper z(zip.string());
  EXPECT_EQ(z.GetFileCount(), 4);
  fs::path out = dir_ / "out";
  EXPECT_EQ(ExtractAll(z, out), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(FileBytes(out / "top.txt"), "top");
  EXPECT_TRUE(fs::is_directory(out / "sub"));
  EXPECT_EQ(FileBytes(out / "sub/deeper/file.bin"), std::string(5000, 'x'));
  EXPECT_EQ(FileBytes(out / "win/style.txt"), "backslashes");

  // The expected time is 4 March 2021, 05:06:08, local time. DOS time counts seconds in steps of
  // two, so 8 is stored as 4 and comes back exactly, which an odd second couldn't; the year field
  // 41 becomes 41 + 80 = 121 in EntryTime.
  std::tm tm{};
  tm.tm_year = 121;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 8;
  tm.tm_isdst = -1;
  struct stat st;
  ASSERT_EQ(stat((out / "sub/deeper/file.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&tm));
  EXPECT_GT(st.st_atime, std::mktime(&tm));  // the access time is the time of extraction

  ZipEntryInfo info;
  // ExtractAll left the walk at its end, so it has to start again from the first entry.
  ASSERT_TRUE(z.FirstEntry());
  ASSERT_TRUE(z.NextEntry());
  ASSERT_TRUE(z.GetEntryInfo(info));
  EXPECT_EQ(info.name, "sub/");
  EXPECT_TRUE(info.folder);
  EXPECT_TRUE(z.CloseZip());
  EXPECT_EQ(z.GetFileCount(), 0);
  EXPECT_FALSE(z.FirstEntry());
}

TEST_F(UnzipperTest, RefusesEntriesThatLeaveTheFolderOrAreEncrypted) {
  fs::path zip = dir_ / "evil.zip";
  WriteZip(zip, {{"../x", "climb"},
                 {"ok/../../y", "climb"},
                 {"/tmp/abs_" + std::to_string(platform::SelfPid()), "absolute"},
                 {"C:\\boot.ini", "drive"},
                 {"secret.txt", "hidden", Z_DEFLATED, "pw"},
                 {std::string(260, 'n'), "long"},
                 {"fine/../inside.txt", "any .. part is refused"},
                 {"fine.txt", "stays inside"}});
  CUnzipper z(zip.string());
  fs::path out = dir_ / "out";
  // The 260-byte name is one over the limit and makes GetEntryInfo fail, yet the walk goes on,
  // because NextEntry without an extension doesn't read the entry's information. "C:\boot.ini" is
  // checked as "C:/boot.ini" and caught by the colon in second place.
  EXPECT_EQ(ExtractAll(z, out),
            (std::vector<bool>{false, false, false, false, false, false, false, true}));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "y"));
  EXPECT_FALSE(fs::exists("/tmp/abs_" + std::to_string(platform::SelfPid())));
  EXPECT_FALSE(fs::exists(out / "secret.txt"));
  EXPECT_EQ(FileBytes(out / "fine.txt"), "stays inside");
}

TEST_F(UnzipperTest, DamagedEntryFailsAndLeavesNoFile) {
  fs::path zip = dir_ / "damaged.zip";
  const std::string payload = "PAYLOAD-0123456789";
  WriteZip(zip, {{"stored.txt", payload, 0}});
  std::string bytes = FileBytes(zip);
  // The entry is stored, not deflated, so its bytes stand in the archive as they are and can be
  // searched for.
  size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Turns the "L" of "PAYLOAD" (0x4c) into "l" (0x6c). The length stays the same, so the archive's
  // structure holds and only the CRC is wrong, which comes out when UnzipFile closes the entry
  // after its last byte.
  bytes[at + 3] ^= 0x20;
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;

  CUnzipper z(zip.string());
  ASSERT_TRUE(z.FirstEntry());
  EXPECT_FALSE(z.UnzipFile((dir_ / "out").string()));
  EXPECT_FALSE(fs::exists(dir_ / "out/stored.txt"));
  // Over an earlier file, the earlier file stays whole: an entry replaces its file only once it
  // is complete.
  std::ofstream(dir_ / "out/stored.txt", std::ios::binary) << "earlier";
  // The entry is still the current one after the first failure, so it can be tried again without
  // moving.
  EXPECT_FALSE(z.UnzipFile((dir_ / "out").string()));
  EXPECT_EQ(FileBytes(dir_ / "out/stored.txt"), "earlier");
  // A count of one shows that the abandoned replacement left no partial file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

TEST_F(UnzipperTest, NamesFiltersAndPaths) {
  fs::path zip = dir_ / "names.zip";
  // "中文" once flagged as UTF-8, once in the Windows code page (GBK bytes, no flag).
  WriteZip(zip, {{"lib/A.DLL", "a"},
                 {"doc/readme.txt", "r"},
                 {"\xe4\xb8\xad\xe6\x96\x87.txt", "utf8", Z_DEFLATED, nullptr, 0x800},
                 {"\xd6\xd0\xce\xc4.dll", "gbk"}});
  CUnzipper z(zip.string());
  ZipEntryInfo info;
  // The filter ignores letter case, so "A.DLL" matches; the next match skips the two .txt entries
  // between.
  ASSERT_TRUE(z.FirstEntry(".dll"));
  ASSERT_TRUE(z.GetEntryInfo(info));
  EXPECT_EQ(info.name, "lib/A.DLL");
  ASSERT_TRUE(z.NextEntry(".dll"));
  ASSERT_TRUE(z.GetEntryInfo(info));
  EXPECT_EQ(info.name, "中文.dll");
  EXPECT_FALSE(z.NextEntry(".dll"));

  ASSERT_TRUE(z.FirstEntry());
  ASSERT_TRUE(z.NextEntry());
  ASSERT_TRUE(z.NextEntry());
  ASSERT_TRUE(z.GetEntryInfo(info));
  EXPECT_EQ(info.name, "中文.txt");

  fs::path flat = dir_ / "flat";
  EXPECT_EQ(ExtractAll(z, flat, /*ignore_path=*/true), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(FileBytes(flat / "A.DLL"), "a");
  EXPECT_EQ(FileBytes(flat / "readme.txt"), "r");
  EXPECT_EQ(FileBytes(flat / "中文.dll"), "gbk");
}

TEST_F(UnzipperTest, PermissionsNeverIncludeSpecialBitsOrLinks) {
  fs::path zip = dir_ / "modes.zip";
  // The high byte is the host system: EntryMode shifts the value right by 8 and gets 3, which is
  // kHostUnix.
  const unsigned long kUnix = (3ul << 8) | 30;
  WriteZip(zip, {{"ro.txt", "r", Z_DEFLATED, nullptr, 0, 0x01},
                 {"suid.sh", "s", Z_DEFLATED, nullptr, 0, (04755ul | S_IFREG) << 16, kUnix},
                 {"link", "target", Z_DEFLATED, nullptr, 0, (0777ul | S_IFLNK) << 16, kUnix}});
  CUnzipper z(zip.string());
  fs::path out = dir_ / "out";
  // The modes work out as follows: "ro.txt" has no Unix mode, so the default 0644 loses its write
  // bits and becomes 0444; "suid.sh" is a regular file, and 04755 & 0777 leaves 0755; "link" has
  // another file type, so its mode is ignored and its data is written as an ordinary file.
  EXPECT_EQ(ExtractAll(z, out), (std::vector<bool>{true, true, true}));
  struct stat st;
  ASSERT_EQ(stat((out / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat((out / "suid.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // lstat looks at the name itself; stat would follow a link and hide that one had been made.
  ASSERT_EQ(lstat((out / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileBytes(out / "link"), "target");
}

TEST_F(UnzipperTest, FolderRemovedBetweenEntriesIsMadeAgain) {
  fs::path zip = dir_ / "two.zip";
  WriteZip(zip, {{"d/one.txt", "1"}, {"d/two.txt", "2"}});
  CUnzipper z(zip.string());
  fs::path out = dir_ / "out";
  ASSERT_TRUE(z.FirstEntry());
  ASSERT_TRUE(z.UnzipFile(out.string()));
  // UnzipFile still remembers "out/d" as the last folder. The next call makes "out" again but
  // takes "d" as present, so the first Begin fails with no_such_file_or_directory and only the
  // retry after CreateFilePath succeeds.
  fs::remove_all(out);
  ASSERT_TRUE(z.NextEntry());
  EXPECT_TRUE(z.UnzipFile(out.string()));
  EXPECT_EQ(FileBytes(out / "d/two.txt"), "2");
}

TEST_F(UnzipperTest, EmptyMissingAndBrokenArchives) {
  fs::path empty = dir_ / "empty.zip";
  WriteZip(empty, {});
  CUnzipper z(empty.string());
  EXPECT_EQ(z.GetFileCount(), 0);
  EXPECT_FALSE(z.FirstEntry());
  // OpenZip closes the archive it had before it tries the new path, so after each failed call none
  // is open and the last two checks run on a null handle.
  EXPECT_FALSE(z.OpenZip((dir_ / "missing.zip").string()));
  std::ofstream(dir_ / "junk.zip") << "not a zip at all";
  EXPECT_FALSE(z.OpenZip((dir_ / "junk.zip").string()));
  EXPECT_FALSE(z.OpenZip(""));
  EXPECT_EQ(z.GetFileCount(), 0);
  EXPECT_FALSE(z.UnzipFile(dir_.string()));
}

}  // namespace
}  // namespace brelvo
