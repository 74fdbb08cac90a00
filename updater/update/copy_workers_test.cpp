#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/file_system.h"
#include "platform/socket_owner.h"
#include "updater/core/thread_messages.h"
#include "updater/update/copy_file.h"
#include "updater/update/copy_folder.h"
#include "updater/update/copy_worker.h"
#include "updater/update/folder_path.h"
#include "updater/update/task_test_support.h"
#include "updater/update/update_test_support.h"

namespace brelvo {
namespace {

using testing::FileBytes;
using testing::MessageCollector;
using testing::Received;
using testing::WriteFileBytes;
namespace fs = std::filesystem;

class CopyWorkersTest : public testing::UpdateTest {
 protected:
  // Copies with a fresh worker owned by a fresh collector; the messages in arrival order, up to
  // the worker's completion or error.
  template <typename Worker, typename Start>
  std::vector<Received> Run(Start start, std::uint32_t until = WMU_WORKER_COMPLETE) {
    MessageCollector owner;
    auto worker = std::make_unique<Worker>();
    worker->SetOwner(owner.ThreadId());
    worker->Start();
    start(*worker);
    EXPECT_TRUE(owner.WaitFor(until)) << "no message " << until;
    worker->PostQuit();
    worker->Wait();
    return owner.All();
  }

  std::vector<Received> CopyFile(const fs::path& from, const fs::path& to, bool keep = false) {
    return Run<CCopyFile>([&](CCopyFile& w) { w.StartFileCopy(from.string(), to.string(), keep); },
                          WMU_WORKER_COMPLETE);
  }

  static std::vector<std::uint32_t> Numbers(const std::vector<Received>& got) {
    std::vector<std::uint32_t> out;
    for (const Received& r : got) out.push_back(r.message);
    return out;
  }

  static void SetTimes(const fs::path& path, std::time_t t) {
    ASSERT_FALSE(platform::SetTimes(path.string(), {t, 0}, {t, 0}));
  }
  static std::time_t ModTime(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
  }
};

TEST(CreateFolderPath, MakesEveryMissingParent) {
  fs::path base = fs::temp_directory_path() / ("cfp_" + std::to_string(platform::SelfPid()));
  fs::remove_all(base);
  fs::create_directories(base);
  WriteFileBytes(base / "file", "x");
  struct Case {
    std::string path;
    bool ok;
    bool made;
  };
  for (const Case& c :
       {Case{(base / "a/b/c").string(), true, true},
        Case{base.string() + "\\w\\x\\", true, true},  // Windows form
        Case{(base / "a/b").string(), true, true},     // exists already
        Case{"no-separator-here", true, false}, Case{(base / "file/sub").string(), false, false}}) {
    EXPECT_EQ(!CreateFolderPath(c.path), c.ok) << c.path;
    std::string native = c.path;
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_EQ(fs::is_directory(native), c.made) << c.path;
  }
  // The failure is the reason of the folder that could not be made.
  EXPECT_EQ(CreateFolderPath((base / "file/sub").string()), std::errc::not_a_directory);
  fs::remove_all(base);
}

TEST_F(CopyWorkersTest, FileCopyKeepsBytesTimesAndModeAndReportsInWeightUnits) {
  fs::path from = dir_ / "src/tool.bin";
  fs::create_directories(from.parent_path());
  std::string bytes(3 * 1024 * 1024 + 5, '\0');  // 3 MiB: weight 30, several blocks
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  WriteFileBytes(from, bytes);
  chmod(from.c_str(), 0750);
  SetTimes(from, 1500000000);
  fs::path to = dir_ / "deep/er/tool.bin";

  auto got = CopyFile(from, to);
  EXPECT_EQ(FileBytes(to), bytes);
  EXPECT_EQ(ModTime(to), 1500000000);
  struct stat st {};
  stat(to.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().message, WMU_WORKER_COMPLETE);
  int last = 0;
  for (const Received& r : got) {
    if (r.message != WMU_WORKER_PROGRESS) continue;
    EXPECT_EQ(r.lparam, 30);
    EXPECT_GT(r.wparam, last) << "units only rise and are posted only when they change";
    last = static_cast<int>(r.wparam);
  }
  EXPECT_EQ(last, 30);
}

TEST_F(CopyWorkersTest, AFileThatReplacesAProgramStaysRunnable) {
  fs::path program = dir_ / "app/station";
  fs::create_directories(program.parent_path());
  WriteFileBytes(program, "old build");
  chmod(program.c_str(), 0755);
  fs::path downloaded = dir_ / "download/station";  // transfers make plain files
  fs::create_directories(downloaded.parent_path());
  WriteFileBytes(downloaded, "new build");
  chmod(downloaded.c_str(), 0644);

  CopyFile(downloaded, program);
  EXPECT_EQ(FileBytes(program), "new build");
  struct stat st {};
  stat(program.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The destination is replaced whole: a program that has it mapped keeps the old bytes, its mode
// stays (with the new file's execute bits added), a copy that cannot be made leaves it as it
// was, and no temporary file stays beside it.
TEST_F(CopyWorkersTest, ACopyReplacesTheDestinationWhole) {
  fs::path to = dir_ / "app/libshop.so";
  fs::create_directories(to.parent_path());
  const std::string old_bytes(3 * 1024 * 1024, 'o');  // copied on the worker's thread
  WriteFileBytes(to, old_bytes);
  chmod(to.c_str(), 0640);
  auto held = platform::File::Open(to.string(), platform::OpenMode::kRead);
  ASSERT_TRUE(held);
  void* map = mmap(nullptr, old_bytes.size(), PROT_READ, MAP_SHARED, held->Fd(), 0);
  ASSERT_NE(map, MAP_FAILED);
  WriteFileBytes(dir_ / "short", "short");
  chmod((dir_ / "short").c_str(), 0700);

  EXPECT_EQ(CopyFile(dir_ / "short", to).back().message, WMU_WORKER_COMPLETE);
  EXPECT_EQ(FileBytes(to), "short");
  EXPECT_EQ(std::string(static_cast<const char*>(map), old_bytes.size()), old_bytes);
  struct stat st {};
  stat(to.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0740u) << "the destination's mode and the source's execute bit";
  EXPECT_EQ(std::distance(fs::directory_iterator(to.parent_path()), fs::directory_iterator()), 1);
  munmap(map, old_bytes.size());

  // The new file can't be made beside the destination (a folder holds its temporary name).
  fs::create_directories(dir_ / "app/.libshop.so.~new/x");
  WriteFileBytes(dir_ / "long", std::string(100, 'l'));
  auto got = Run<CCopyFile>(
      [&](CCopyFile& w) { w.StartFileCopy((dir_ / "long").string(), to.string(), false); },
      WMU_ERROR);
  EXPECT_EQ(got.back().wparam, ERROR_COPYFILE);
  EXPECT_EQ(FileBytes(to), "short");
}

// With `link`, a copy on one file system is a second name of the same file.
TEST_F(CopyWorkersTest, LinkedCopyIsTheSameFile) {
  WriteFileBytes(dir_ / "app.bin", "saved");
  fs::path to = dir_ / "rollback/deep/app.bin";
  auto got = Run<CCopyFile>([&](CCopyFile& w) {
    w.StartFileCopy((dir_ / "app.bin").string(), to.string(), false, CopyKind::kBackupOrLink);
  });
  EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_TRUE(fs::equivalent(dir_ / "app.bin", to));

  // A download of the updater's own goes into place as a link with the replaced file's mode;
  // once it has two names, a further copy of it is a copy, so that modes never mix.
  WriteFileBytes(dir_ / "download.bin", "new release");
  chmod((dir_ / "download.bin").c_str(), 0600);
  const fs::path program = dir_ / "app/program", other = dir_ / "app/other";
  fs::create_directories(program.parent_path());
  WriteFileBytes(program, "old");
  chmod(program.c_str(), 0755);
  for (const fs::path& target : {program, other}) {
    Run<CCopyFile>([&](CCopyFile& w) {
      w.StartFileCopy((dir_ / "download.bin").string(), target.string(), false,
                      CopyKind::kInstallOrLink);
    });
    EXPECT_EQ(FileBytes(target), "new release");
  }
  EXPECT_TRUE(fs::equivalent(dir_ / "download.bin", program));
  EXPECT_FALSE(fs::equivalent(dir_ / "download.bin", other));
  struct stat st {};
  stat(program.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  stat(other.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a new file: the source's mode and the owner's write bit";
}

TEST_F(CopyWorkersTest, FileCopyThatDoesNothing) {
  fs::path from = dir_ / "a.txt", to = dir_ / "b.txt";
  WriteFileBytes(from, "new");
  WriteFileBytes(to, "old");
  // Keep-existing leaves an existing destination alone.
  EXPECT_EQ(Numbers(CopyFile(from, to, true)), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
  EXPECT_EQ(FileBytes(to), "old");
  // A copy onto itself, by the same name or another one for the same file, keeps the file whole.
  fs::create_hard_link(from, dir_ / "same.txt");
  for (const fs::path& target : {from, dir_ / "same.txt", dir_ / "./a.txt"}) {
    EXPECT_EQ(Numbers(CopyFile(from, target)), std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
    EXPECT_EQ(FileBytes(from), "new") << target;
  }
}

TEST_F(CopyWorkersTest, FileCopyFailuresAreReportedByCode) {
  WriteFileBytes(dir_ / "blocker", "a file where a folder should be");
  WriteFileBytes(dir_ / "src.txt", "x");
  fs::create_directories(dir_ / "folder");
  struct Case {
    fs::path from;
    fs::path to;
    int code;
  };
  for (const Case& c : {Case{dir_ / "missing.txt", dir_ / "out.txt", ERROR_FILENOTFOUND},
                        Case{dir_ / "folder", dir_ / "out.txt", ERROR_COPYFILE},
                        Case{dir_ / "src.txt", dir_ / "blocker/sub/out.txt", ERROR_WRITEFILE},
                        Case{dir_ / "src.txt", dir_ / "folder", ERROR_COPYFILE}}) {
    auto got = Run<CCopyFile>(
        [&](CCopyFile& w) { w.StartFileCopy(c.from.string(), c.to.string(), false); }, WMU_ERROR);
    ASSERT_EQ(got.size(), 1u) << c.from << " -> " << c.to;
    EXPECT_EQ(got[0].message, WMU_ERROR);
    EXPECT_EQ(got[0].wparam, c.code) << c.from << " -> " << c.to;
  }
}

TEST_F(CopyWorkersTest, FolderCopyLeavesOutDotNamesExcludedExtensionsTheUpdaterAndKeepsLinks) {
  WriteFileBytes(dir_ / "info.xml",
                 "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION>"
                 "<ROLLBACKEXCLUDEEXT>log;tmp</ROLLBACKEXCLUDEEXT></GENERAL></UPDATEINFO>");
  ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateFile((dir_ / "info.xml").string()));
  fs::path src = dir_ / "app";
  fs::create_directories(src / "bin/.cache");
  fs::create_directories(src / ".git");
  WriteFileBytes(src / "app.exe", std::string(2000, 'a'));
  WriteFileBytes(src / "bin/lib.so", "lib");
  WriteFileBytes(src / "bin/run.log", "log");
  WriteFileBytes(src / "bin/x.TMP", "upper case is another extension");
  WriteFileBytes(src / "bin/.cache/c", "c");
  WriteFileBytes(src / ".git/HEAD", "h");
  WriteFileBytes(src / ".hidden", "h");
  fs::create_symlink("bin/lib.so", src / "lib.so");
  std::error_code ec;
  fs::create_hard_link(CPaths::GetInstance().GetUpdaterPath(), src / "updater", ec);

  for (const std::string& from : {src.string(), src.string() + "/", src.string() + "\\"}) {
    fs::path to = dir_ / "backup";
    fs::remove_all(to);
    std::vector<CCopyFolder::Pair> pairs;
    auto got = Run<CCopyFolder>([&](CCopyFolder& w) {
      w.StartFolderCopy(from, to.string(), false);
      pairs = w.Pairs();
    });
    EXPECT_EQ(got.back().message, WMU_WORKER_COMPLETE) << from;
    std::vector<std::string> copied;
    for (const auto& e : fs::recursive_directory_iterator(to)) {
      if (!e.is_directory()) copied.push_back(e.path().lexically_relative(to).string());
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"app.exe", "bin/lib.so", "bin/x.TMP", "lib.so"}))
        << from;
    EXPECT_TRUE(fs::is_symlink(to / "lib.so"));
    EXPECT_EQ(fs::read_symlink(to / "lib.so"), "bin/lib.so");
    for (const auto& p : pairs) {
      EXPECT_EQ(p.source.find("//"), std::string::npos) << p.source;
      EXPECT_TRUE(p.source.starts_with(src.string() + "/")) << p.source;
    }
  }
  if (ec) GTEST_LOG_(INFO) << "the updater's own file could not be linked here: " << ec.message();
}

TEST_F(CopyWorkersTest, FolderCopyProgressAndEnd) {
  fs::path src = dir_ / "tree";
  fs::create_directories(src / "d");
  for (int i = 0; i < 4; ++i) WriteFileBytes(src / ("d/f" + std::to_string(i)), "0123456789");
  auto got = Run<CCopyFolder>(
      [&](CCopyFolder& w) { w.StartFolderCopy(src.string(), (dir_ / "out").string(), false); });
  // Weight 10 for the folder; after 1, 2 and 3 of 4 files the units are 2, 5 and 7.
  std::vector<std::int64_t> units;
  for (const Received& r : got) {
    if (r.message == WMU_WORKER_PROGRESS) {
      units.push_back(r.wparam);
      EXPECT_EQ(r.lparam, 10);
    }
  }
  EXPECT_EQ(units, (std::vector<std::int64_t>{2, 5, 7}));
  EXPECT_EQ(got.back().message, WMU_WORKER_COMPLETE);

  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(Numbers(Run<CCopyFolder>([&](CCopyFolder& w) {
              w.StartFolderCopy((dir_ / "empty").string(), (dir_ / "out2").string(), false);
            })),
            std::vector<std::uint32_t>{WMU_WORKER_COMPLETE});
}

TEST_F(CopyWorkersTest, FolderCopyStopsAtAFileThatCannotBeStarted) {
  fs::path src = dir_ / "tree";
  fs::create_directories(src);
  WriteFileBytes(src / "only", "x");
  fs::path to = dir_ / "out";
  fs::create_directories(to / "only");  // a folder where the file must go
  auto got = Run<CCopyFolder>(
      [&](CCopyFolder& w) { w.StartFolderCopy(src.string(), to.string(), false); }, WMU_ERROR);
  EXPECT_EQ(Numbers(got), std::vector<std::uint32_t>{WMU_ERROR});
  EXPECT_EQ(got[0].wparam, ERROR_COPYFILE);
}

// The install step and the rollback keep one file worker for all their copies: each copy gets
// exactly its own messages, whether it keeps the destination, runs on the worker's thread (more
// than a block) or on the caller's, or fails; a replaced file longer than the new one is cut to
// it; after a failure and Stop the next copy gets a fresh worker.
TEST_F(CopyWorkersTest, OneWorkerServesARowOfCopies) {
  MessageCollector owner;
  CopyWorkers workers(owner.ThreadId());
  fs::path to = dir_ / "out/target.bin";
  fs::create_directories(to.parent_path());
  WriteFileBytes(dir_ / "big", std::string(3 * 1024 * 1024, 'b'));
  WriteFileBytes(dir_ / "small", "small");
  WriteFileBytes(to, std::string(4 * 1024 * 1024, 'o'));
  size_t seen = 0;
  auto copy = [&](const fs::path& from, bool keep, std::uint32_t last) {
    workers.Start(from.string(), to.string(), keep, false);
    EXPECT_TRUE(owner.WaitUntil(
        [&](const auto& all) { return all.size() > seen && all.back().message == last; }));
    auto all = owner.All();
    std::vector<Received> mine(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return mine;
  };
  struct Step {
    fs::path from;
    bool keep;
    std::vector<std::uint32_t> messages;  // progress messages counted apart
    std::string bytes;
  };
  const std::string big(3 * 1024 * 1024, 'b');
  for (const Step& step : {
           Step{dir_ / "small", true, {WMU_WORKER_COMPLETE}, std::string(4 * 1024 * 1024, 'o')},
           Step{dir_ / "big", false, {WMU_WORKER_COMPLETE}, big},
           Step{dir_ / "small", false, {WMU_WORKER_COMPLETE}, "small"},
           Step{dir_ / "missing", false, {WMU_ERROR}, "small"},
       }) {
    auto got = copy(step.from, step.keep, step.messages.back());
    std::vector<std::uint32_t> ends;
    int progress = 0;
    for (const Received& r : got) {
      if (r.message == WMU_WORKER_PROGRESS) {
        ++progress;
      } else {
        ends.push_back(r.message);
      }
    }
    EXPECT_EQ(ends, step.messages) << step.from;
    EXPECT_EQ(progress > 0, !step.keep && step.messages.back() == WMU_WORKER_COMPLETE) << step.from;
    EXPECT_TRUE(FileBytes(to) == step.bytes) << step.from;
  }
  workers.Stop();
  auto got = copy(dir_ / "big", false, WMU_WORKER_COMPLETE);
  EXPECT_EQ(got.back().message, WMU_WORKER_COMPLETE);
  EXPECT_TRUE(FileBytes(to) == big);
}

}  // namespace
}  // namespace brelvo
