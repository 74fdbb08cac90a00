#include "updater/update/download_task.h"

#include <gtest/gtest.h>

#include "updater/core/thread_messages.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

std::int64_t exact_free_bytes = 0;
std::int64_t ExactFreeSpace(const std::string&) { return exact_free_bytes; }

class DownloadTaskTest : public testing::TaskFixture {
 protected:
  // A description whose FILE has one download action with these locations.
  void OneDownload(const std::vector<fs::path>& locations, const fs::path& destination) {
    std::string xml =
        "<UPDATEINFO><GENERAL><VERSION>2</VERSION><SELFUPDATE>false</SELFUPDATE>"
        "</GENERAL><FILES><FILE name=\"pkg\\data.bin\"><ACTION type=\"download\">";
    for (const auto& l : locations) xml += "<LOCATION>" + l.string() + "</LOCATION>";
    xml += "<DESTINATION>" + destination.string() +
           "</DESTINATION></ACTION></FILE></FILES>"
           "</UPDATEINFO>";
    LoadDescription(xml);
  }
};

TEST_F(DownloadTaskTest, AlternativeLocationsAndFreeSpace) {
  Write(dir_ / "server/data.bin", std::string(5000, 'd'));
  fs::path destination = dir_ / "app/data.bin";
  OneDownload({dir_ / "server/missing.bin", dir_ / "server/data.bin"}, destination);

  // Exactly as many free bytes as the files need: not enough.
  exact_free_bytes = 5000;
  SetFreeSpaceQueryForTests(&ExactFreeSpace);
  {
    MessageCollector owner;
    CDownload download;
    auto error = RunTask(download, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, WMU_ERROR);
    EXPECT_EQ(error->wparam, ERROR_NODISKSPACE);
    EXPECT_EQ(error->lparam, 5000);
    EXPECT_TRUE(download.Wait(10s));
  }
  exact_free_bytes = 5001;
  {
    MessageCollector owner;
    CDownload download;
    auto done = RunTask(download, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->message, WMU_TASK_COMPLETE) << done->wparam;
    EXPECT_EQ(done->wparam, TASK_DOWNLOAD);
    EXPECT_TRUE(download.Wait(10s));
    EXPECT_EQ(owner.Of(WMU_TOTAL_PROGRESS).back().wparam, 100);
    auto files = owner.Of(WMU_FILE_PROGRESS);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().wparam, 100);
    EXPECT_EQ(files.back().text, "data.bin");
  }
  EXPECT_EQ(Read(destination), std::string(5000, 'd'));
  EXPECT_FALSE(fs::exists(CDownload::PartPath(destination.string())));
  std::string log = LogText();
  int missing = 0;
  for (size_t at = 0;
       (at = log.find("InitDownload error, File could not be found(", at)) != std::string::npos;
       ++at) {
    ++missing;
  }
  EXPECT_EQ(missing, 2) << "one line for the missing location in each of the two runs";
  EXPECT_NE(log.find("FileSize= 5000 (" + (dir_ / "server/data.bin").string() + ")."),
            std::string::npos);
}

TEST_F(DownloadTaskTest, NoLocationFoundAndNothingToDownload) {
  OneDownload({dir_ / "server/missing.bin"}, dir_ / "app/data.bin");
  {
    MessageCollector owner;
    CDownload download;
    auto error = RunTask(download, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->wparam, ERROR_FILENOTFOUND);
    EXPECT_EQ(error->text, "pkg\\data.bin");
    EXPECT_TRUE(download.Wait(10s));
  }
  CUpdateInfo::GetInstance().GetFile(0).SetNeedsUpdate(false);
  MessageCollector owner;
  CDownload download;
  auto done = RunTask(download, owner, WMU_TASK_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, WMU_TASK_COMPLETE);
  EXPECT_EQ(owner.Of(WMU_TOTAL_PROGRESS).back().wparam, 100);
}

TEST_F(DownloadTaskTest, CancelInTheMiddleLeavesTheRealFileAlone) {
  fs::path source = dir_ / "server/big.bin";
  fs::create_directories(source.parent_path());
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 256; ++i) out << block;  // 256 MiB
  }
  fs::path destination = dir_ / "app/big.bin";
  Write(destination, "the installed release");
  OneDownload({source}, destination);
  MessageCollector owner;
  CDownload download;
  download.Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner.ThreadId()));
  download.Post(WMU_THREAD_ACTION, THREAD_START);
  ASSERT_TRUE(download.Start());
  ASSERT_TRUE(owner.WaitFor(WMU_FILE_PROGRESS));
  download.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
  EXPECT_TRUE(download.Wait(20s));
  EXPECT_FALSE(owner.WaitFor(WMU_TASK_COMPLETE, 300ms));
  EXPECT_EQ(Read(destination), "the installed release");
}

}  // namespace
}  // namespace brelvo
