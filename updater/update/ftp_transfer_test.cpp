#include <algorithm>

#include "tools/update-peers/peers.h"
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
using updatepeers::FtpPeer;
using updatepeers::FtpRest;
namespace fs = std::filesystem;

constexpr std::time_t kFtpServedTime = 1650000000;

class FtpTransferTest : public testing::TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    bytes_ = PatternBytes(700 * 1024);
    fs::create_directories(served_ / "pub/v2");
    WriteFileBytes(served_ / "pub/v2/setup.bin", bytes_);
    WriteFileBytes(served_ / "root.txt", "at the root");
    SetModTime(served_ / "pub/v2/setup.bin", kFtpServedTime);
    ftp_ = std::make_unique<FtpPeer>(served_.string(), "upd", "ftp-pass");
    internet().SetFtpCredentials("upd", "ftp-pass");
  }
  void TearDown() override {
    ftp_.reset();
    TransferTest::TearDown();
  }
  std::string bytes_;
  std::unique_ptr<FtpPeer> ftp_;
};

TEST_F(FtpTransferTest, LoginSizeDateAndFiles) {
  const std::string url = ftp_->Base() + "/pub/v2/setup.bin";
  EXPECT_EQ(internet().GetUrlType(url), AFX_INET_SERVICE_FTP);
  EXPECT_EQ(internet().GetRemoteFileSize(url), static_cast<std::int64_t>(bytes_.size()));
  EXPECT_EQ(internet().GetRemoteFileDate(url), FormatLocalDate(kFtpServedTime, false));
  EXPECT_EQ(internet().GetRemoteFileDateTime(url), FormatLocalDate(kFtpServedTime, true));
  fs::path to = dir_ / "setup.bin";
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), bytes_);
  EXPECT_EQ(ModTime(to), kFtpServedTime);

  // A file at the root, and credentials written into the address.
  internet().SetFtpCredentials("", "");
  const std::string root =
      "ftp://upd:ftp-pass@127.0.0.1:" + std::to_string(ftp_->Port()) + "/root.txt";
  ASSERT_TRUE(internet().DownloadFile(root, (dir_ / "root.txt").string(), false));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(dir_ / "root.txt"), "at the root");
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("ftp-pass"), std::string::npos) << line;
  }
}

TEST_F(FtpTransferTest, RefusedLoginMissingFolderOrFileOpenNothing) {
  const std::string base = ftp_->Base();
  struct Case {
    std::string url;
    std::string password;
  };
  for (const Case& c :
       {Case{base + "/pub/v2/setup.bin", "wrong"}, Case{base + "/pub/v3/setup.bin", "ftp-pass"},
        Case{base + "/pub/v2/missing.bin", "ftp-pass"}}) {
    internet().SetFtpCredentials("upd", c.password);
    EXPECT_FALSE(internet().DownloadFile(c.url, (dir_ / "x").string(), false)) << c.url;
    EXPECT_EQ(internet().GetRemoteFileSize(c.url), -1) << c.url;
    EXPECT_EQ(internet().GetRemoteFileDate(c.url), "1970-01-01") << c.url;
  }
  EXPECT_TRUE(owner_->All().empty());
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(FtpTransferTest, ResumeWritesOnlyTheMissingBytes) {
  const std::string url = ftp_->Base() + "/pub/v2/setup.bin";
  fs::path to = dir_ / "setup.bin";
  // A first part that differs from the file shows that only the rest came from the server.
  std::string wrong(250000, '#');
  WriteFileBytes(to, wrong);
  ASSERT_TRUE(WriteResumeStampFile(to.string(), ResumeStampText(kFtpServedTime)));
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
  EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), wrong + bytes_.substr(wrong.size()));

  // A stamp of another time starts the file again and writes the new stamp.
  WriteFileBytes(to, wrong);
  ASSERT_TRUE(WriteResumeStampFile(to.string(), ResumeStampText(kFtpServedTime + 1)));
  ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
  Finish();
  EXPECT_EQ(FileBytes(to), bytes_);
  EXPECT_EQ(ReadResumeStampFile(to.string()), ResumeStampText(kFtpServedTime));
}

// A part that a cut left, and a server that may not start at its REST: the transfer ends with the
// file that is served now, whole, and a resume that was given up leaves no stamp behind.
TEST_F(FtpTransferTest, AResumeTheServerDoesNotTakeUpStartsOverInTheSameTransfer) {
  constexpr std::size_t kCut = 250000;
  struct Case {
    const char* what;
    FtpRest rest;
    bool changed;        // the file is replaced, with a new time, after the cut
    const char* logged;  // "" when no resume is given up
  };
  for (const Case& c : {
           Case{"honoured", FtpRest::kHonoured, false, ""},
           Case{"refused", FtpRest::kRefused, false, "refused to resume at byte 250000"},
           Case{"ignored", FtpRest::kIgnored, false,
                "sent more than the 466800 bytes missing after byte 250000"},
           Case{"changed", FtpRest::kHonoured, true, ""},
       }) {
    SCOPED_TRACE(c.what);
    ftp_.reset();
    ftp_ = std::make_unique<FtpPeer>(served_.string(), "upd", "ftp-pass", 0, c.rest);
    const std::string url = ftp_->Base() + "/pub/v2/setup.bin";
    fs::path to = dir_ / c.what;
    WriteFileBytes(to, bytes_.substr(0, kCut));
    ASSERT_TRUE(WriteResumeStampFile(to.string(), ResumeStampText(kFtpServedTime)));
    std::string served = bytes_;
    if (c.changed) {
      served = PatternBytes(bytes_.size() + 999, 5);
      WriteFileBytes(served_ / "pub/v2/setup.bin", served);
      SetModTime(served_ / "pub/v2/setup.bin", kFtpServedTime + 60);
    }
    const std::size_t logged_before = LogLines().size();
    ASSERT_TRUE(internet().DownloadFile(url, to.string(), true));
    EXPECT_EQ(Numbers(Finish()), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
    EXPECT_TRUE(FileBytes(to) == served) << "the served file, whole";
    const auto lines = LogLines();
    const bool given_up = std::any_of(lines.begin() + static_cast<long>(logged_before), lines.end(),
                                      [&](const std::string& line) {
                                        return line.starts_with("CFtpFileObject::Transfer -> ") &&
                                               line.find(c.logged) != std::string::npos &&
                                               line.ends_with(CTransferWorker::kDroppedForTheWhole);
                                      });
    EXPECT_EQ(given_up, *c.logged != '\0') << c.logged;
    EXPECT_EQ(fs::exists(ResumeStampPath(to.string())), !given_up);
    if (c.changed) {
      WriteFileBytes(served_ / "pub/v2/setup.bin", bytes_);
      SetModTime(served_ / "pub/v2/setup.bin", kFtpServedTime);
    }
  }
}

}  // namespace
}  // namespace brelvo
