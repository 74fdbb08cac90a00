/*
 * Builds small archives with libarchive's writer, extracts them with UnTar and looks at what lies
 * on disk. MakeTarGz does not check names, so tests can store entries that climb out of the
 * target. Extraction goes into a subfolder of root_, so an entry that climbs one level would land
 * in root_, where a test can look for it.
 */
#include "pkg/utils/untar.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_test_support.h"

namespace pos::utils {
namespace {

namespace fs = std::filesystem;

struct Item {
  std::string name;
  mode_t type;       // AE_IFREG, AE_IFDIR or AE_IFLNK
  std::string data;  // content, or the link target
};

// Writes a gzip-compressed tar archive with the given entries.
void MakeTarGz(const fs::path& path, const std::vector<Item>& items) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_filetype(e, it.type);
    // 0640 is unlike the common default of 0644, so the permission check shows that the mode came
    // from the archive.
    archive_entry_set_perm(e, it.type == AE_IFDIR ? 0755 : 0640);
    if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.data.c_str());
    // The size goes into the header, ahead of the data, and libarchive accepts no more data than
    // it announces.
    archive_entry_set_size(e, it.type == AE_IFREG ? static_cast<la_int64_t>(it.data.size()) : 0);
    archive_write_header(a, e);
    if (it.type == AE_IFREG) archive_write_data(a, it.data.data(), it.data.size());
    archive_entry_free(e);
  }
  // Closing writes out what is still buffered and ends the gzip stream, so the file is complete
  // before UnTar opens it.
  archive_write_close(a);
  archive_write_free(a);
}

class UnTarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() /
        ("untar-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was cut short may have left the folder behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(UnTarTest, FolderThenFileExtractsWithPermissions) {
  // The folder entry has to precede the file, which would otherwise have no folder to go into.
  MakeTarGz(
      root_ / "a.tgz",
      {{"a/", AE_IFDIR, ""}, {"a/b.txt", AE_IFREG, "hello"}, {"a/link", AE_IFLNK, "/etc/passwd"}});
  // Neither `out` nor `out/dist` exists yet, so UnTar has to make both levels.
  auto st = UnTar((root_ / "out/dist").string(), (root_ / "a.tgz").string());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(platform::FileBytes(root_ / "out/dist/a/b.txt"), "hello");
  EXPECT_EQ(fs::status(root_ / "out/dist/a/b.txt").permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "out/dist/a/link")));  // links are skipped
}

TEST_F(UnTarTest, FileWithoutFolderEntryFails) {
  MakeTarGz(root_ / "a.tgz", {{"a/b.txt", AE_IFREG, "hello"}});
  // UnTar makes `out`, but no entry makes `out/a`, so opening the file fails.
  EXPECT_FALSE(UnTar((root_ / "out").string(), (root_ / "a.tgz").string()));
}

TEST_F(UnTarTest, EntriesLeavingTheFolderAreRefused) {
  // One name for each rule: a direct climb, a climb after going down, an absolute name, a drive
  // letter and a climb written with a backslash.
  for (std::string name : {"../x", "a/../../x", "/tmp/untar-abs-x", "C:/x", "..\\x"}) {
    SCOPED_TRACE(name);
    MakeTarGz(root_ / "a.tgz", {{name, AE_IFREG, "evil"}});
    auto st = UnTar((root_ / "out").string(), (root_ / "a.tgz").string());
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find("illegal file path"), std::string::npos);
  }
  // Seen from `out`, "../x", "a/../../x" and "..\x" would all land here.
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists("/tmp/untar-abs-x"));
  // ".." that stays inside is fine.
  MakeTarGz(root_ / "b.tgz", {{"a/", AE_IFDIR, ""}, {"a/../top.txt", AE_IFREG, "ok"}});
  ASSERT_TRUE(UnTar((root_ / "out").string(), (root_ / "b.tgz").string()));
  EXPECT_EQ(platform::FileBytes(root_ / "out/top.txt"), "ok");
}

TEST_F(UnTarTest, OverwritesLongerFileExactly) {
  fs::create_directories(root_ / "out");
  // The old text is longer than "new", so writing without truncating would leave its tail. The
  // temporary stream closes the file at the end of this statement, before UnTar runs.
  std::ofstream(root_ / "out/f.txt") << "a much longer previous content";
  MakeTarGz(root_ / "a.tgz", {{"f.txt", AE_IFREG, "new"}});
  ASSERT_TRUE(UnTar((root_ / "out").string(), (root_ / "a.tgz").string()));
  EXPECT_EQ(platform::FileBytes(root_ / "out/f.txt"), "new");
}

TEST_F(UnTarTest, NotAGzipArchiveFails) {
  std::ofstream(root_ / "bad.tgz") << "this is not gzip";
  EXPECT_FALSE(UnTar((root_ / "out").string(), (root_ / "bad.tgz").string()));
  // Here opening the archive fails, whereas the file above exists but has the wrong content.
  EXPECT_FALSE(UnTar((root_ / "out").string(), (root_ / "missing.tgz").string()));
}

}  // namespace
}  // namespace pos::utils
