/*
 * Checks the weights at three levels: the size steps alone, paths on disk, and the actions and
 * journal items built on them. The fixture makes files, a folder tree and zip archives of chosen
 * sizes, so each expected weight follows from a known byte or entry count.
 */
#include "updater/update/progress_weights.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/socket_owner.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

TEST(ProgressWeights, SizeSteps) {
  struct Case {
    std::int64_t size;
    int want;
  };
  // Each bound is tried together with the next byte above it. The last case, 5 * 2^32 bytes, has
  // 32 zero low bits: cut to 32 bits it would be 0 and weigh 0 instead of 50.
  for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{1, 10}, Case{1048576, 10}, Case{1048577, 20},
                        Case{2621440, 20}, Case{2621441, 30}, Case{5242880, 30}, Case{5242881, 40},
                        Case{10485760, 40}, Case{10485761, 50}, Case{int64_t{5} << 32, 50}}) {
    EXPECT_EQ(SizeToProgressWeight(c.size), c.want) << c.size;
  }
}

class WeightFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("weights_" + std::to_string(platform::SelfPid()));
    fs::create_directories(dir_ / "tree/sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Sized(const fs::path& p, size_t size) {
    std::ofstream out(p, std::ios::binary);
    out << std::string(size, 'x');
  }
  // Builds an archive of `entries` one-byte files and returns its path; the count in the name
  // keeps archives of different sizes apart.
  std::string Zip(int entries) {
    fs::path path = dir_ / ("a" + std::to_string(entries) + ".zip");
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (int i = 0; i < entries; ++i) {
      std::string name = "f" + std::to_string(i);
      zipOpenNewFileInZip(zf, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION);
      zipWriteInFileInZip(zf, "x", 1);
      zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    return path.string();
  }
  fs::path dir_;
};

TEST_F(WeightFilesTest, PathsActionsAndItems) {
  Sized(dir_ / "small.bin", 600);
  // The top file alone is 2 MiB and would weigh 20, so the 30 expected below shows that the
  // sub-folder is counted.
  Sized(dir_ / "tree/a.bin", 2 << 20);
  Sized(dir_ / "tree/sub/b.bin", 1 << 20);  // 3 MiB in all, sub-folders included
  EXPECT_EQ(PathProgressWeight((dir_ / "missing").string()), 0);
  EXPECT_EQ(PathProgressWeight((dir_ / "small.bin").string()), 10);
  EXPECT_EQ(PathProgressWeight((dir_ / "tree").string()), 30);
  // Opening a pipe for reading blocks until a writer comes, so a weighing that opened it would
  // hang here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(PathProgressWeight((dir_ / "pipe").string()), 0) << "weighed without opening it";

  const std::string small = (dir_ / "small.bin").string();
  EXPECT_EQ(ActionProgressWeight("copy", {small, "/dest"}), 10);
  EXPECT_EQ(ActionProgressWeight("Copy", {small, "/dest"}), 0) << "type names are exact";
  for (const char* one : {"run", "register", "setfileattr", "delete", "registry", "ini"}) {
    EXPECT_EQ(ActionProgressWeight(one, {}), 1) << one;
  }
  EXPECT_EQ(ActionProgressWeight("download", {small}), 0);
  // 25 is the number of entries; the archive's size plays no part.
  EXPECT_EQ(ActionProgressWeight("unzip", {Zip(25), "/dest"}), 25);
  EXPECT_EQ(ActionProgressWeight("unzip", {small}), 0) << "no archive";
  EXPECT_EQ(ActionProgressWeight("unzip", {(dir_ / "missing.zip").string()}), 0);

  EXPECT_EQ(RestoreItemProgressWeight(0, small), 10);
  EXPECT_EQ(RestoreItemProgressWeight(3, ""), 1);
  EXPECT_EQ(RollbackItemProgressWeight(1, ""), 1);
  // The path exists and would weigh 10 as a copy, so the 0 comes from the unknown kind alone.
  EXPECT_EQ(RollbackItemProgressWeight(4, small), 0);
}

}  // namespace
}  // namespace brelvo
