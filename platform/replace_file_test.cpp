#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("replace_file_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static struct stat Stat(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
  }
  // The names in the test folder: no temporary file may stay behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::error_code Replace(const fs::path& target, const std::string& bytes, mode_t mode,
                                 bool follow = true) {
    FileReplacement r;
    if (auto err = r.Begin(target, follow)) return err;
    EXPECT_FALSE(r.Output().Write(bytes));
    return r.Commit(mode, false);
  }

  fs::path dir_;
};

// A program that has the old file mapped keeps reading the old bytes, whether the new file is
// shorter (a file cut in place would raise SIGBUS) or longer; readers by name see the new file.
TEST_F(ReplaceFileTest, AMappedOrOpenOldFileKeepsItsBytes) {
  const fs::path target = dir_ / "libshop.so";
  const std::string old_bytes(64 * 1024, 'o');
  Write(target, old_bytes);
  ::chmod(target.c_str(), 0750);
  const ino_t old_inode = Stat(target).st_ino;
  int fd = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, old_bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);

  for (const std::string& next : {std::string("short"), std::string(200 * 1024, 'n')}) {
    ASSERT_FALSE(Replace(target, next, 0750));
    EXPECT_EQ(Read(target), next);
    EXPECT_EQ(std::string(static_cast<const char*>(map), old_bytes.size()), old_bytes);
    char first = 0;
    EXPECT_EQ(::pread(fd, &first, 1, 0), 1);
    EXPECT_EQ(first, 'o');
  }
  EXPECT_NE(Stat(target).st_ino, old_inode);
  EXPECT_EQ(Stat(target).st_mode & 07777, 0750u);
  EXPECT_EQ(Names(), std::vector<std::string>{"libshop.so"});
  ::munmap(map, old_bytes.size());
  ::close(fd);
}

TEST_F(ReplaceFileTest, UncommittedOrFailedReplacementLeavesTheTarget) {
  const fs::path target = dir_ / "data.bin";
  Write(target, "before");
  {
    FileReplacement r;
    ASSERT_FALSE(r.Begin(target));
    ASSERT_FALSE(r.Output().Write("half"));
  }  // cut off before Commit
  EXPECT_EQ(Read(target), "before");
  EXPECT_EQ(Names(), std::vector<std::string>{"data.bin"});

  // A folder where the file should go is not replaced.
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(Replace(dir_ / "folder", "x", 0644), std::errc::is_a_directory);
  // A leftover temporary file of a writer that was killed is taken over.
  Write(dir_ / ".data.bin.~new", "leftover");
  EXPECT_FALSE(Replace(target, "after", 0644));
  EXPECT_EQ(Read(target), "after");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data.bin", "folder"}));
}

// Writers of one target that no lock keeps apart: each writes under a name of its own that
// starts with the tag's prefix, and a file that another writer left at such a name stays.
TEST_F(ReplaceFileTest, WritersWithNamesOfTheirOwnNeverShareOrRemoveATemporaryFile) {
  const fs::path target = dir_ / "Brelvo";
  Write(target, "old");
  const std::string prefix = UniqueTempPrefix(target.string(), "quillet");
  EXPECT_EQ(prefix, (dir_ / ".Brelvo.~quillet-").string());
  Write(prefix + std::to_string(getpid()) + "-0000abcd", "another writer's");
  FileReplacement first, second;
  ASSERT_FALSE(first.BeginUnique(target.string(), "quillet"));
  ASSERT_FALSE(second.BeginUnique(target.string(), "quillet"));
  EXPECT_NE(first.TempPath(), second.TempPath());
  EXPECT_TRUE(first.TempPath().starts_with(prefix + std::to_string(getpid()) + "-"));
  ASSERT_FALSE(first.Output().Write("first"));
  ASSERT_FALSE(second.Output().Write("second"));
  EXPECT_FALSE(second.Commit(0755, false));
  EXPECT_EQ(Read(first.TempPath()), "first") << "the other writer's file is untouched";
  EXPECT_FALSE(first.Commit(0755, false));
  EXPECT_EQ(Read(target), "first");
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         ".Brelvo.~quillet-" + std::to_string(getpid()) + "-0000abcd", "Brelvo"}));
}

TEST_F(ReplaceFileTest, LinksAreFollowedOrReplacedAsAsked) {
  Write(dir_ / "real.txt", "real");
  fs::create_symlink("real.txt", dir_ / "link.txt");
  ASSERT_FALSE(Replace(dir_ / "link.txt", "through", 0644));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(Read(dir_ / "real.txt"), "through");
  ASSERT_FALSE(Replace(dir_ / "link.txt", "own file", 0644, false));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(Read(dir_ / "real.txt"), "through");
}

TEST_F(ReplaceFileTest, HardLinkReplacesTheTargetOrSaysWhyNot) {
  Write(dir_ / "a", "old");
  Write(dir_ / "saved", "older copy");
  ASSERT_FALSE(ReplaceWithLink(dir_ / "a", dir_ / "saved"));
  EXPECT_EQ(Stat(dir_ / "saved").st_ino, Stat(dir_ / "a").st_ino);
  EXPECT_FALSE(ReplaceWithLink(dir_ / "a", dir_ / "saved")) << "already the same file";
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "saved"}));
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(ReplaceWithLink(dir_ / "a", dir_ / "folder"), std::errc::is_a_directory);
  EXPECT_FALSE(LinkUnsupported(std::make_error_code(std::errc::no_space_on_device)));
  EXPECT_TRUE(LinkUnsupported(std::make_error_code(std::errc::cross_device_link)));
  // Another file system (when /dev/shm is one here): the caller is told to copy.
  if (fs::is_directory("/dev/shm") && Stat("/dev/shm").st_dev != Stat(dir_).st_dev) {
    const fs::path other = fs::path("/dev/shm") / ("replace_file_" + std::to_string(getpid()));
    EXPECT_TRUE(LinkUnsupported(ReplaceWithLink(dir_ / "a", other)));
    EXPECT_FALSE(fs::exists(other));
  }
}

TEST_F(ReplaceFileTest, MoveReplacingAndSpace) {
  Write(dir_ / "part", "downloaded");
  ::chmod((dir_ / "part").c_str(), 0640);
  Write(dir_ / "target", "old");
  ASSERT_FALSE(MoveReplacing(dir_ / "part", dir_ / "target", true));
  EXPECT_EQ(Read(dir_ / "target"), "downloaded");
  EXPECT_FALSE(fs::exists(dir_ / "part"));
  EXPECT_FALSE(SyncCommittedReplacements());
  // Onto another file system (when /dev/shm is one here): copied with the mode and the times.
  if (fs::is_directory("/dev/shm") && Stat("/dev/shm").st_dev != Stat(dir_).st_dev) {
    const fs::path other = fs::path("/dev/shm") / ("replace_file_" + std::to_string(getpid()));
    Write(dir_ / "part", "moved across");
    ::chmod((dir_ / "part").c_str(), 0750);
    const timespec mtime = Stat(dir_ / "part").st_mtim;
    ASSERT_FALSE(MoveReplacing(dir_ / "part", other, true));
    EXPECT_EQ(Read(other), "moved across");
    EXPECT_EQ(Stat(other).st_mode & 07777, 0750u);
    EXPECT_EQ(Stat(other).st_mtim.tv_sec, mtime.tv_sec);
    EXPECT_FALSE(fs::exists(dir_ / "part"));
    fs::remove(other);
  }

  auto here = SpaceOf(dir_);
  auto below = SpaceOf(dir_ / "not/yet/made");  // the nearest folder that exists
  ASSERT_TRUE(here && below);
  EXPECT_EQ(here->device, below->device);
  EXPECT_GT(here->available, 0u);
}

}  // namespace
}  // namespace platform
