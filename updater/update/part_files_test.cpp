/*
 * Runs TidyPartFiles on real files in a temporary folder named after the process id. Each test
 * lays down parts with or without stamps, tidies, and compares the names that are left.
 */
#include "updater/update/part_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "updater/update/resume_stamp.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PartFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("part-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a part and returns its path; a null `stamp` leaves the stamp file out, while
  // kNoResumeStamp writes one.
  std::string Part(const std::string& name, const char* stamp) {
    const std::string part = (dir_ / (name + ".part")).string();
    std::ofstream(part) << "some bytes";
    if (stamp != nullptr) {
      EXPECT_TRUE(WriteResumeStampFile(part, stamp));
    }
    return part;
  }
  std::set<std::string> Left() const {
    std::set<std::string> names;
    // Tidying may have removed the folder itself, and directory_iterator would throw on a missing
    // one.
    if (!fs::exists(dir_)) return names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(PartFilesTest, OnlyPartsThatCanBeResumedStay) {
  Part("resumable", "20240102030405");
  Part("no-stamp", nullptr);
  Part("unknown-time", kNoResumeStamp);
  std::ofstream(dir_ / "orphan.part.rsm") << "x";
  std::ofstream(dir_ / "notes.txt") << "not ours";
  TidyPartFiles(dir_.string());
  EXPECT_EQ(Left(), (std::set<std::string>{"resumable.part", "resumable.part.rsm", "notes.txt"}));
}

// A part goes once neither it nor its stamp has been written to for longer than the bound; the
// newer of the two counts (a failed transfer gives its part the source's time).
TEST_F(PartFilesTest, APartOlderThanTheBoundGoesWithItsStamp) {
  const std::string part = Part("data.bin", "20240102030405");
  const auto stamp_written = fs::last_write_time(ResumeStampPath(part));
  // The part is now far beyond the 168 hours of kPartFileLifetime, so only the stamp's newer time
  // can keep the pair.
  fs::last_write_time(part, stamp_written - 1000h);
  TidyPartFiles(dir_.string(), stamp_written + kPartFileLifetime - 1s);
  EXPECT_EQ(Left().size(), 2u) << "within the bound";
  // Ten minutes after the newer write with a lifetime of five: the same pair is now too old.
  TidyPartFiles(dir_.string(), stamp_written + 10min, 5min);
  EXPECT_TRUE(Left().empty());
  EXPECT_FALSE(fs::exists(dir_)) << "the empty folder goes too";
}

}  // namespace
}  // namespace brelvo
