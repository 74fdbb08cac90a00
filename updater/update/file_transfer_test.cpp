/*
 * Downloads a file from local paths through internet() and checks the bytes, the time and the
 * messages that come back. The fixture puts one source file with a fixed time under served_; the
 * tests copy it elsewhere, over a partial file or onto itself. Finish is called after each started
 * download, before the destination is looked at.
 */
#include "updater/core/functions.h"
#include "updater/update/resume_stamp.h"
#include "updater/update/transfer_test_support.h"

namespace brelvo {
namespace {

using testing::FileBytes;
using testing::ModTime;
using testing::PatternBytes;
using testing::SetModTime;
using testing::WriteFileBytes;
namespace fs = std::filesystem;

// A fixed time in the past, so a copy stamped with the current time fails the check.
constexpr std::time_t kSourceTime = 1400000000;

class FileTransferTest : public testing::TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    bytes_ = PatternBytes(1536 * 1024);  // weight 20
    source_ = served_ / "share/pkg.zip";
    fs::create_directories(source_.parent_path());
    WriteFileBytes(source_, bytes_);
    SetModTime(source_, kSourceTime);
  }
  std::string bytes_;
  fs::path source_;
};

TEST_F(FileTransferTest, LocalAndShareFormsCopyWithTimes) {
  std::string windows_form = source_.string();
  // /a/b becomes \a\b, which must reach the same file.
  std::replace(windows_form.begin(), windows_form.end(), '/', '\\');
  for (const std::string& from : {source_.string(), windows_form}) {
    EXPECT_EQ(internet().GetUrlType(from), AFX_INET_SERVICE_FILE);
    EXPECT_EQ(internet().GetRemoteFileSize(from), static_cast<std::int64_t>(bytes_.size()));
    EXPECT_EQ(internet().GetRemoteFileDateTime(from), FormatLocalDate(kSourceTime, true));
    fs::path to = dir_ / "copy/pkg.zip";
    // With its folder gone, the destination must be made from nothing in both rounds.
    fs::remove_all(to.parent_path());
    ASSERT_TRUE(internet().DownloadFile(from, to.string(), false)) << from;
    auto got = Finish();
    EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
    EXPECT_EQ(FileBytes(to), bytes_);
    EXPECT_EQ(ModTime(to), kSourceTime);
    // The last message is the completion; the one before it carries the full weight of the file,
    // 20.
    EXPECT_EQ(got[got.size() - 2].message, WMU_WORKER_PROGRESS);
    EXPECT_EQ(got[got.size() - 2].wparam, 20);
  }
  EXPECT_EQ(internet().GetRemoteFileSize((dir_ / "none").string()), -1);
  EXPECT_FALSE(internet().DownloadFile((dir_ / "none").string(), (dir_ / "x").string(), false));
  // A folder is no source: it cannot be opened as a file.
  EXPECT_FALSE(internet().DownloadFile(served_.string(), (dir_ / "x").string(), false));
  EXPECT_EQ(Codes(Settle()), std::vector<std::int64_t>{ERROR_COPYFILE});
}

TEST_F(FileTransferTest, ResumeHoldsOnlyWhileTheSourceIsUnchanged) {
  fs::path to = dir_ / "pkg.zip";
  // Filler unlike the source shows whether the old part was kept: in the first download 100,000
  // filler bytes stay and the remaining 1,472,864 of 1,572,864 come from the source.
  std::string wrong(100000, '#');
  WriteFileBytes(to, wrong);
  ASSERT_TRUE(WriteResumeStampFile(to.string(), ResumeStampText(kSourceTime)));
  ASSERT_TRUE(internet().DownloadFile(source_.string(), to.string(), true));
  Finish();
  EXPECT_EQ(FileBytes(to), wrong + bytes_.substr(wrong.size()));

  // The source changed after the interruption: a new stamp and the whole file.
  SetModTime(source_, kSourceTime + 3600);
  // The stamp file still holds kSourceTime, now an hour older than the source, so this part must
  // not be continued.
  WriteFileBytes(to, wrong);
  ASSERT_TRUE(internet().DownloadFile(source_.string(), to.string(), true));
  Finish();
  EXPECT_EQ(FileBytes(to), bytes_);
  EXPECT_EQ(ReadResumeStampFile(to.string()), ResumeStampText(kSourceTime + 3600));
  EXPECT_FALSE(CanResumeWithStamp(to.string(), kNoResumeStamp));

  // A part longer than the unchanged source is no part of it: the resume is given up for good.
  WriteFileBytes(to, bytes_ + "more");
  // The stamp matches the source this time, so only the length gives the part away: 1,572,868
  // bytes against 1,572,864.
  ASSERT_TRUE(internet().DownloadFile(source_.string(), to.string(), true));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_TRUE(FileBytes(to) == bytes_);
  EXPECT_FALSE(fs::exists(ResumeStampPath(to.string())));
  EXPECT_EQ(LogLinesStartingWith("CTransferWorker::Download -> the part file ").size(), 1u);
}

TEST_F(FileTransferTest, ACopyOntoItselfLeavesTheFileIntact) {
  // A second name for the same file: comparing paths would not notice it, and emptying the
  // destination would destroy the source.
  fs::create_hard_link(source_, served_ / "share/same.zip");
  for (const fs::path& to : {source_, served_ / "share/same.zip"}) {
    for (bool resume : {false, true}) {
      ASSERT_TRUE(internet().DownloadFile(source_.string(), to.string(), resume));
      EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
      EXPECT_EQ(FileBytes(source_), bytes_) << to << " resume " << resume;
    }
  }
}

}  // namespace
}  // namespace brelvo
