#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/fault_injection.h"
#include "platform/file_test_support.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file_system_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const char* name : {"CORVANE_FAULT_ROOTS", "CORVANE_FAULT_AT", "CORVANE_FAULT_ERROR",
                             "CORVANE_FAULT_TRACE", "CORVANE_FAULT_CALL", "CORVANE_FAULT_PATH"}) {
      ::unsetenv(name);
    }
    ReloadFaultInjectionForTests();
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// The folder's calls go through the seam: the n-th counted call fails with the error asked for,
// and the trace names every call below the roots in order; calls elsewhere are not counted.
TEST_F(FileSystemTest, FaultSeamFailsTheCountedCallAskedFor) {
  if (!kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  const std::string trace =
      (fs::temp_directory_path() / ("file_system_trace_" + std::to_string(::getpid()))).string();
  fs::remove(trace);
  ::setenv("CORVANE_FAULT_ROOTS", dir_.c_str(), 1);
  ::setenv("CORVANE_FAULT_AT", "3", 1);
  ::setenv("CORVANE_FAULT_ERROR", "ENOSPC", 1);
  ::setenv("CORVANE_FAULT_TRACE", trace.c_str(), 1);
  ReloadFaultInjectionForTests();

  auto file = File::Open(Path("a"), OpenMode::kCreateNew);  // 1
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->Write("bytes"));                      // 2
  EXPECT_EQ(file->Sync(), std::errc::no_space_on_device);  // 3: fails
  EXPECT_FALSE(file->Close());                             // 4
  EXPECT_FALSE(RenamePath(Path("a"), Path("b")));          // 5
  EXPECT_EQ(FileBytes(Path("b")), "bytes");
  EXPECT_TRUE(LookAt(Path("b")).has_value());  // look-ups are not counted
  EXPECT_FALSE(SyncFolder("/"));               // outside the roots

  ReloadFaultInjectionForTests();  // leaves the old trace file open: read it once written
  EXPECT_EQ(FileBytes(trace), "1\topen\t" + Path("a") + "\n2\twrite\t" + Path("a") +
                                  "\n3\tfsync\t" + Path("a") + "\n4\tclose\t" + Path("a") +
                                  "\n5\trename\t" + Path("b") + "\n");
  fs::remove(trace);
}

// RemoveTree takes a tree with a read-only folder, a link (never followed) and a file; nothing
// there is no error. RemoveFolder keeps a folder that holds anything.
TEST_F(FileSystemTest, RemovingTreesFoldersAndFiles) {
  fs::create_directories(dir_ / "tree/locked/deep");
  std::ofstream(dir_ / "tree/locked/deep/f") << "x";
  std::ofstream(dir_ / "outside") << "kept";
  fs::create_symlink(dir_ / "outside", dir_ / "tree/link");
  fs::permissions(dir_ / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(RemoveFolder(Path("tree")), std::errc::directory_not_empty);
  EXPECT_FALSE(RemoveTree(Path("tree")));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_EQ(FileBytes(Path("outside")), "kept");
  EXPECT_FALSE(RemoveTree(Path("tree")));
  EXPECT_EQ(RemoveFile(Path("tree")), std::errc::no_such_file_or_directory);
}

// MakeFolderPath makes every missing folder with the mode asked for, takes a folder already there,
// and refuses a file in the way, at the end or on the way.
TEST_F(FileSystemTest, MakingFolderPaths) {
  EXPECT_FALSE(MakeFolderPath(Path("a/b/c"), 0750));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  EXPECT_EQ(fs::status(dir_ / "a/b").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(MakeFolderPath(Path("a/b/c")));
  std::ofstream(dir_ / "a/file") << "x";
  EXPECT_EQ(MakeFolderPath(Path("a/file")), std::errc::file_exists);
  EXPECT_EQ(MakeFolderPath(Path("a/file/d")), std::errc::not_a_directory);
}

// A copy in the kernel, or a clone where the file system has them, ends at the source's end;
// ListFolder gives every entry with its type; ReadFileBytes refuses more than its limit.
TEST_F(FileSystemTest, CopiesListingsAndWholeReads) {
  const std::string bytes(300 * 1024, 'q');
  std::ofstream(Path("src"), std::ios::binary) << bytes;
  fs::create_directories(dir_ / "sub");
  auto from = File::Open(Path("src"), OpenMode::kRead);
  auto to = File::Open(Path("dst"), OpenMode::kCreateNew);
  ASSERT_TRUE(from && to);
  std::error_code cloned = CloneContents(*from, *to);
  if (cloned) {
    EXPECT_TRUE(KernelCopyUnsupported(cloned)) << cloned.message();
    size_t done = 0;
    for (;;) {
      auto n = CopyRange(*from, *to, 1 << 20);
      ASSERT_TRUE(n) << n.error().message();
      if (*n == 0) break;
      done += *n;
    }
    EXPECT_EQ(done, bytes.size());
  }
  ASSERT_FALSE(to->Close());
  EXPECT_EQ(ReadFileBytes(Path("dst")).value_or(""), bytes);
  EXPECT_EQ(ReadFileBytes(Path("dst"), 10).error(), std::errc::file_too_large);

  auto entries = ListFolder(dir_.string());
  ASSERT_TRUE(entries);
  std::map<std::string, FileType> types;
  for (const FolderEntry& e : *entries) types[e.name] = e.type;
  EXPECT_EQ(types, (std::map<std::string, FileType>{{"dst", FileType::kRegular},
                                                    {"src", FileType::kRegular},
                                                    {"sub", FileType::kFolder}}));
  EXPECT_EQ(ListFolder(Path("missing")).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform
