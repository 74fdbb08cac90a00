/*
 * Runs CDownload through its messages and checks what the owner receives, what lies on the disk
 * afterwards and what the log says. OneDownload loads a description into the shared CUpdateInfo,
 * then RunTask or RunToCompletion runs a task on it. Locations are plain paths in the test's
 * folder, except in the test that needs a real server and starts nginx. The test of placing across
 * file systems calls PlaceDownloadedFile directly, without a task.
 */
#include "updater/update/download_task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "platform/socket_owner.h"
#include "tools/update-peers/peers.h"
#include "updater/core/thread_messages.h"
#include "updater/update/download_placement.h"
#include "updater/update/resume_stamp.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

// FreeSpaceQuery is a plain function pointer and can't carry state, so the answer is passed
// through this variable. Set it before the task starts, as OnStart reads it on the task's thread.
std::int64_t exact_free_bytes = 0;
std::int64_t ExactFreeSpace(const std::string&) { return exact_free_bytes; }

class DownloadTaskTest : public testing::TaskFixture {
 protected:
  // A description whose FILE has one download action with these locations.
  void OneDownload(const std::vector<fs::path>& locations, const fs::path& destination) {
    // The locations become LOCATION elements in the given order, which is the order in which the
    // task tries them. The paths go in unescaped, so they must not contain XML markup characters.
    // The FILE's name has a folder part to tell messages with the whole name from those with only
    // the file name.
    std::string xml =
        "<UPDATEINFO><GENERAL><VERSION>2</VERSION><SELFUPDATE>false</SELFUPDATE>"
        "</GENERAL><FILES><FILE name=\"pkg\\data.bin\"><ACTION type=\"download\">";
    for (const auto& l : locations) xml += "<LOCATION>" + l.string() + "</LOCATION>";
    xml += "<DESTINATION>" + destination.string() +
           "</DESTINATION></ACTION></FILE></FILES>"
           "</UPDATEINFO>";
    LoadDescription(xml);
  }
  // Runs a download task and waits for its completion.
  static void RunToCompletion() {
    // Declared before the task, so it is destroyed after it: the task's destructor stops the
    // thread while the owner still exists.
    MessageCollector owner;
    CDownload download;
    auto done = RunTask(download, owner, WMU_TASK_COMPLETE);
    // A failed ASSERT leaves only this helper, not the test that called it; the checks after the
    // call still run.
    ASSERT_TRUE(done);
    // RunTask also returns when an error arrives in place of the awaited message, so the kind of
    // message is checked separately.
    EXPECT_EQ(done->message, WMU_TASK_COMPLETE);
    EXPECT_TRUE(download.Wait(10s));
  }
};

TEST_F(DownloadTaskTest, AlternativeLocationsAndFreeSpace) {
  Write(dir_ / "server/data.bin", std::string(5000, 'd'));
  fs::path destination = dir_ / "app/data.bin";
  OneDownload({dir_ / "server/missing.bin", dir_ / "server/data.bin"}, destination);

  // Exactly as many free bytes as the files need: not enough.
  exact_free_bytes = 5000;
  {
    MessageCollector owner;
    CDownload download(&ExactFreeSpace);
    auto error = RunTask(download, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, WMU_ERROR);
    EXPECT_EQ(error->wparam, ERROR_NODISKSPACE);
    // The error carries the bytes needed, not the bytes that are free.
    EXPECT_EQ(error->lparam, 5000);
    EXPECT_TRUE(download.Wait(10s));
  }
  // One byte more than the files need is the smallest amount that passes.
  exact_free_bytes = 5001;
  {
    MessageCollector owner;
    CDownload download(&ExactFreeSpace);
    auto done = RunTask(download, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->message, WMU_TASK_COMPLETE) << done->wparam;
    EXPECT_EQ(done->wparam, TASK_DOWNLOAD);
    EXPECT_TRUE(download.Wait(10s));
    EXPECT_EQ(owner.Of(WMU_TOTAL_PROGRESS).back().wparam, 100);
    auto files = owner.Of(WMU_FILE_PROGRESS);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().wparam, 100);
    // Progress shows only the file name; the "pkg\" in front of it is cut off by StartDownload.
    EXPECT_EQ(files.back().text, "data.bin");
  }
  EXPECT_EQ(Read(destination), std::string(5000, 'd'));
  EXPECT_FALSE(fs::exists(PartFolder())) << "no part file or stamp is left";
  // The single entry is the file itself: nothing was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), {}), 1);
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

// The sizes of files on a server are asked several at a time; the log still tells each action's
// locations in order, and a first location that is missing is followed by the next one.
TEST_F(DownloadTaskTest, SizesOfManyServedFilesKeepTheirOrderAndFallBack) {
  updatepeers::NginxPeer nginx({(dir_ / "www").string()});
  const std::string base = nginx.Base() + "/";
  std::string xml =
      "<UPDATEINFO><GENERAL><VERSION>2</VERSION><SELFUPDATE>false</SELFUPDATE>"
      "</GENERAL><FILES>";
  std::vector<std::string> expected;
  // Expected once before the answer of every location, found or missing, although the first
  // locations are asked together.
  const std::string proxy_line =
      "PROXY_INFO: [connection type => PROXY_AUTODETECT] [proxy server => ] [bypass list => ]";
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    // Each file has its own size (100 to 111 bytes) and its own letter, so an answer or a body
    // that went to the wrong file would show.
    Write(dir_ / "www" / name, std::string(100 + i, static_cast<char>('a' + i)));
    xml += "<FILE name=\"" + name + "\"><ACTION type=\"download\">";
    // True for i = 3 and i = 8. These two files get a missing first location and so two more log
    // lines each, which makes 12 * 2 + 2 * 2 = 28 expected lines.
    if (i % 5 == 3) {
      xml += "<LOCATION>" + base + "missing" + name + "</LOCATION>";
      expected.push_back(proxy_line);
      expected.push_back("CDownload::InitDownloads: InitDownload error, File could not be found(" +
                         base + "missing" + name + ").");
    }
    xml += "<LOCATION>" + base + name + "</LOCATION><DESTINATION>" +
           (dir_ / "app" / name).string() + "</DESTINATION></ACTION></FILE>";
    expected.push_back(proxy_line);
    expected.push_back("CDownload::InitDownloads: FileSize= " + std::to_string(100 + i) + " (" +
                       base + name + ").");
  }
  LoadDescription(xml + "</FILES></UPDATEINFO>");
  MessageCollector owner;
  CDownload download;
  auto done = RunTask(download, owner, WMU_TASK_COMPLETE);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->message, WMU_TASK_COMPLETE) << done->wparam;
  EXPECT_TRUE(download.Wait(10s));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(Read(dir_ / "app" / ("f" + std::to_string(i) + ".bin")),
              std::string(100 + i, static_cast<char>('a' + i)));
  }
  // The lines of the size queries, up to the first download.
  std::vector<std::string> logged;
  std::istringstream lines(LogText());
  for (std::string line; std::getline(lines, line);) {
    // getline cuts at LF only, so the CR of a CRLF line end has to be taken off before lines are
    // compared.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The list ends at the first transfer, so that lines logged by the downloads themselves are
    // not compared.
    if (line.starts_with("CInternet::DownloadFile")) break;
    if (line.starts_with("PROXY_INFO") || line.starts_with("CDownload::InitDownloads")) {
      logged.push_back(line);
    }
  }
  // Comparing the whole lists checks the order as well as the number of lines.
  EXPECT_EQ(logged, expected);
}

TEST_F(DownloadTaskTest, NoLocationFoundAndNothingToDownload) {
  OneDownload({dir_ / "server/missing.bin"}, dir_ / "app/data.bin");
  {
    MessageCollector owner;
    CDownload download;
    auto error = RunTask(download, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->wparam, ERROR_FILENOTFOUND);
    // The error for a file not found names the FILE as the description has it, folder included.
    EXPECT_EQ(error->text, "pkg\\data.bin");
    EXPECT_TRUE(download.Wait(10s));
  }
  // The same description is used again. With the flag off, the action is not looked at, so its
  // missing location no longer matters and the list is empty.
  CUpdateInfo::GetInstance().GetFile(0).SetNeedsUpdate(false);
  MessageCollector owner;
  CDownload download;
  auto done = RunTask(download, owner, WMU_TASK_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message, WMU_TASK_COMPLETE);
  // Even with nothing to download the owner is told 100 percent, because Complete posts it before
  // the completion.
  EXPECT_EQ(owner.Of(WMU_TOTAL_PROGRESS).back().wparam, 100);
}

// The whole file takes the destination's place as a new file: a program that has the old one
// open keeps reading the old bytes, and the destination keeps its mode.
TEST_F(DownloadTaskTest, TheWholeFileReplacesTheDestinationAsANewFile) {
  Write(dir_ / "server/libshop.so", "release 2");
  fs::path destination = dir_ / "app/libshop.so";
  Write(destination, "release 1");
  // A mode with execute bits, which a plainly created file would not have, so the check below
  // shows that it was taken over from the old file.
  fs::permissions(destination, fs::perms(0750));
  OneDownload({dir_ / "server/libshop.so"}, destination);
  // Opened before the run, so this handle stays on the old file whatever takes its name later.
  auto old = platform::File::Open(destination.string(), platform::OpenMode::kRead);
  ASSERT_TRUE(old);
  RunToCompletion();
  EXPECT_EQ(Read(destination), "release 2");
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0750));
  char bytes[32] = {};
  // Both releases are 9 bytes long, so the length alone proves nothing; the text compared next
  // does. The zeroed buffer ends the string.
  EXPECT_EQ(old->ReadAt(bytes, sizeof bytes, 0).value_or(0), 9u);
  EXPECT_EQ(std::string(bytes), "release 1");
  EXPECT_FALSE(fs::exists(PartFolder()));
}

// A run that was cut off leaves its part file and stamp in the temporary folder; the next run
// continues that part (its bytes are kept) and leaves nothing behind.
TEST_F(DownloadTaskTest, APartFileOfACutOffRunIsContinued) {
  const std::string whole(300 * 1024, 'n');
  Write(dir_ / "server/data.bin", whole);
  // The source's modification time and the stamp must agree, or the part would not be taken as a
  // piece of this same file.
  const std::time_t modified = 1600000000;
  ASSERT_FALSE(
      platform::SetTimes((dir_ / "server/data.bin").string(), {modified, 0}, {modified, 0}));
  fs::path destination = dir_ / "app/data.bin";
  OneDownload({dir_ / "server/data.bin"}, destination);
  const std::string part = PartFilePath(destination.string());
  ASSERT_TRUE(part.starts_with(CPaths::GetInstance().GetUpdaterTempRoot())) << part;
  // The part holds "p" where the source has "n", so the result tells a continued part from a file
  // fetched anew: 1000 bytes of "p", then the remaining 306200 of "n".
  Write(part, std::string(1000, 'p'));
  ASSERT_TRUE(WriteResumeStampFile(part, ResumeStampText(modified)));
  RunToCompletion();
  EXPECT_EQ(Read(destination), std::string(1000, 'p') + whole.substr(1000));
  EXPECT_FALSE(fs::exists(PartFolder()));
  EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), {}), 1);
}

// Across file systems the file is copied beside the destination, synced and renamed over it.
TEST_F(DownloadTaskTest, PlacingAcrossFileSystemsWritesBesideTheDestination) {
  const fs::path other = "/dev/shm";
  struct stat a {
  }, b{};
  // Equal device numbers mean one file system, where a plain rename would do and the copy would
  // not be tested.
  if (::stat(other.c_str(), &a) != 0 || ::stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps test runs at the same time from sharing a file in this common folder.
  const fs::path part = other / ("brelvo-part-" + std::to_string(platform::SelfPid()));
  Write(part, "new bytes");
  fs::path destination = dir_ / "app/lib.so";
  Write(destination, "old bytes");
  fs::permissions(destination, fs::perms(0755));
  // The second name keeps the old file reachable. Had the new bytes been written into the old
  // file, they would show up under this name too.
  fs::create_hard_link(destination, dir_ / "app/held");  // the old file, as a running program
  std::string error;
  ASSERT_TRUE(PlaceDownloadedFile(part.string(), destination.string(), &error)) << error;
  EXPECT_EQ(Read(destination), "new bytes");
  EXPECT_EQ(Read(dir_ / "app/held"), "old bytes");
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(part));
  // The two entries are lib.so and the hard link.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), {}), 2)
      << "no temporary file is left beside it";
}

TEST_F(DownloadTaskTest, CancelInTheMiddleLeavesTheRealFileAlone) {
  fs::path source = dir_ / "server/big.bin";
  fs::create_directories(source.parent_path());
  {
    // The inner block closes the stream, so the whole file is written out before the task reads
    // it. The size is meant to keep the transfer going long enough for the cancel to reach it
    // midway.
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 256; ++i) out << block;  // 256 MiB
  }
  fs::path destination = dir_ / "app/big.bin";
  Write(destination, "the installed release");
  OneDownload({source}, destination);
  MessageCollector owner;
  CDownload download;
  // Both messages are queued before the thread starts, the owner first, so that the task knows
  // where to report when it begins.
  download.Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner.ThreadId()));
  download.Post(WMU_THREAD_ACTION, THREAD_START);
  ASSERT_TRUE(download.Start());
  // The first progress message shows that the transfer is under way; a cancel sent earlier could
  // end the task before it had received anything.
  ASSERT_TRUE(owner.WaitFor(WMU_FILE_PROGRESS));
  download.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
  EXPECT_TRUE(download.Wait(20s));
  EXPECT_FALSE(owner.WaitFor(WMU_TASK_COMPLETE, 300ms));
  // Only EntryComplete touches the destination, and a cancelled transfer doesn't get that far.
  EXPECT_EQ(Read(destination), "the installed release");
}

}  // namespace
}  // namespace brelvo
