// Brelvo installing release 2 over release 1, and restoring release 1 over release 2, across a
// power cut. The application folder, the updater's state home and its settings file lie on the
// disk of disk.sh, which keeps only what was flushed. The power goes at moments of the
// installation or of the restore (a moment is the n-th file call of Brelvo below the application
// folder and its state, where the fault seam kills it; then `disk.sh cut`), after the restore
// dialog showed the restore done, and after the exit that reported success. After each cut the
// next clean run of Brelvo, offered nothing newer, must leave release 1 or release 2 byte for byte
// and mode for mode with that release's version recorded; once the install task has reported its
// end (from the finish work's first call on) and after a reported success it must be release 2;
// once the restore has committed (its journal removed) and after the dialog showed it done,
// release 1.
//
//   updater_cut DISK_SH WORKDIR [gtest flags]
//
// Exits with 77 (skipped) where disk.sh cannot make its disk (not root, no loop device).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/socket_owner.h"
#include "tests/installed_folder.h"
#include "tests/updater_faults/release_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

fs::path disk_script;
fs::path work;

// How long a run of Brelvo may take before it counts as hung: far above what one takes, since
// every call of the installation flushes through a loop device on a machine busy with the suite.
constexpr std::chrono::seconds kRunLimit{300};

// Runs disk.sh with a verb on the disk folder; its exit code.
int Disk(const std::vector<std::string>& args) {
  platform::SpawnOptions o;
  o.program = "bash";
  o.args = {disk_script.string()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.in = o.out = platform::Stdio::kNull;
  auto child = platform::Spawn(o);
  if (!child) return -1;
  auto status = platform::Wait(child->pid);
  return status && !status->signaled ? status->code : -1;
}

// The bytes of release files: sizes from 0 to 200 KB, mostly small, each different.
std::string Content(std::mt19937& random, const std::string& seed) {
  static constexpr size_t kSizes[] = {0, 1, 17, 512, 4096, 4097, 20000, 65536, 200000};
  size_t size = kSizes[random() % std::size(kSizes)];
  if (random() % 3 == 0) size = random() % 9000;
  std::string bytes;
  while (bytes.size() < size) bytes += seed + ':' + std::to_string(random()) + '\n';
  bytes.resize(size);
  return bytes;
}

// Release 1 (what the folder holds) and release 2 (the sources of its copies, and what the
// description does). Release 2 replaces files, adds files in new folders and in old ones,
// deletes files and a whole folder, and makes files read-only.
struct Releases {
  std::map<std::string, std::pair<std::string, unsigned>> first;  // path, bytes and mode
  std::vector<std::string> replaced, added, deleted, read_only;
  std::string deleted_folder = "part07";
  fs::path sources;

  explicit Releases(fs::path dir) : sources(std::move(dir)) {
    std::mt19937 random(7);
    first["shop"] = {"#!/bin/sh\nexit 0\n", 0755};
    for (int d = 0; d < 10; ++d) {
      for (int f = 0; f < 24; ++f) {
        const std::string name = "part0" + std::to_string(d) + "/f" + std::to_string(f) + ".dat";
        first[name] = {Content(random, "1 " + name), f % 5 == 0 ? 0600u : 0644u};
        if (d == 7) continue;
        if (f % 2 == 0) replaced.push_back(name);
        if (f % 6 == 1) deleted.push_back(name);
        if (f % 8 == 3 && f % 6 != 1) read_only.push_back(name);
      }
    }
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 15; ++f) {
        added.push_back("new" + std::to_string(d) + "/deep" + std::to_string(f % 3) + "/n" +
                        std::to_string(f) + ".dat");
      }
    }
    for (int d = 0; d < 10; d += 3) added.push_back("part0" + std::to_string(d) + "/added.dat");
    fs::remove_all(sources);
    for (const auto& name : replaced) WriteFile(sources / name, Content(random, "2 " + name));
    for (const auto& name : added) WriteFile(sources / name, Content(random, "2 " + name));
  }

  void LayOutFirst(const fs::path& app) const {
    for (const auto& [name, file] : first) WriteFile(app / name, file.first, file.second);
  }

  std::string Files(const fs::path& app) const {
    std::string files;
    auto copy = [&](const std::string& name) {
      files += "<FILE name=\"" + name + "\"><ACTION type=\"copy\"><OLDLOCATION>" +
               (sources / name).string() + "</OLDLOCATION><NEWLOCATION>" + (app / name).string() +
               "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
    };
    for (const auto& name : replaced) copy(name);
    for (const auto& name : added) copy(name);
    auto remove = [&](const std::string& name) {
      files += "<FILE name=\"" + name + "\"><ACTION type=\"delete\"><LOCATION>" +
               (app / name).string() + "</LOCATION></ACTION></FILE>";
    };
    for (const auto& name : deleted) remove(name);
    remove(deleted_folder);
    for (const auto& name : read_only) {
      files += "<FILE name=\"" + name + "\"><ACTION type=\"setfileattr\"><LOCATION>" +
               (app / name).string() +
               "</LOCATION><ATTRIBUTES>readonly</ATTRIBUTES></ACTION></FILE>";
    }
    return files;
  }
};

// One counted call of a traced run.
struct Call {
  std::string kind, path;
};

// The calls of a trace of the fault seam, in their order.
std::vector<Call> ReadTrace(const fs::path& trace) {
  std::vector<Call> calls;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    calls.push_back({line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return calls;
}

class PowerCut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installed_ = new InstalledFolder("powercut");
    releases_ = new Releases(work / "sources");
  }
  static void TearDownTestSuite() {
    delete releases_;
    delete installed_;
    Disk({"clean", (work / "disk").string()});
  }

  // A new disk with release 1 and the offer of release 2, all of it flushed.
  std::unique_ptr<ReleaseRun> Fresh(const std::string& tag) {
    const fs::path disk = work / "disk";
    Disk({"clean", disk.string()});
    if (Disk({"make", disk.string(), "128"}) != 0) throw std::runtime_error("disk.sh make failed");
    auto run =
        std::make_unique<ReleaseRun>(*installed_, disk / "disk" / "run", "Cut" + tag,
                                     "powercut-" + std::to_string(platform::SelfPid()) + "-" + tag);
    releases_->LayOutFirst(run->App());
    run->WriteSettings();
    run->Offer("2.0", releases_->Files(run->App()));
    Flush(disk / "disk");
    return run;
  }

  // Every write of the disk on the disk (the file system's flush).
  static void Flush(const fs::path& on) {
    platform::SpawnOptions o;
    o.program = "sync";
    o.args = {"-f", on.string()};
    auto child = platform::Spawn(o);
    if (!child || !platform::Wait(child->pid).value_or(platform::ExitStatus{}).Exited(0)) {
      throw std::runtime_error("sync -f failed");
    }
  }

  static Env Faults(const ReleaseRun& run) {
    return {{"CORVANE_FAULT_ROOTS", run.App().string() + ":" + run.State().string()}};
  }

  // The power goes; the next clean run (the recovery) must leave one whole release with its
  // version and no journal, release `must_be` where it is 1 or 2. What it left goes into the
  // notes.
  void CutAndRecover(ReleaseRun& run, int must_be, const std::string& label) {
    if (Disk({"cut", (work / "disk").string()}) != 0) {
      throw std::runtime_error("disk.sh cut failed");
    }
    run.Offer("1.0", "");
    std::string left;
    if (const platform::ExitStatus next = run.Run({}, kRunLimit); !next.Exited(0)) {
      left = "the next run did not end with 0 but " +
             (next.signaled ? "by signal " + std::to_string(next.signal)
                            : "with " + std::to_string(next.code));
    } else {
      const Tree tree = run.AppTree();
      left = tree == release1_   ? "release 1"
             : tree == release2_ ? "release 2"
                                 : "neither release (" + TreeDifference(release1_, tree) + ")";
      left += run.Records("1.0")   ? ", 1.0 recorded"
              : run.Records("2.0") ? ", 2.0 recorded"
                                   : ", no version recorded";
      if (fs::exists(run.Journal()) || fs::exists(run.JournalOf("2.0"))) {
        left += ", the journal kept";
      }
    }
    const bool good = (must_be != 1 && left == "release 2, 2.0 recorded") ||
                      (must_be != 2 && left == "release 1, 1.0 recorded");
    notes_ << (good ? "" : "FAIL ") << label << ": " << left
           << (good || must_be == 0 ? "" : " (release " + std::to_string(must_be) + " must stay)")
           << "\n";
    if (!good) ADD_FAILURE() << label << ": " << left << "\n" << run.Log();
  }

  static InstalledFolder* installed_;
  static Releases* releases_;
  Tree release1_, release2_;
  std::ostringstream notes_;
};

InstalledFolder* PowerCut::installed_ = nullptr;
Releases* PowerCut::releases_ = nullptr;

TEST_F(PowerCut, EveryCutLeavesOneWholeReleaseWithItsVersionAndASuccessStays) {
  // The clean run: release 2, its trace, and a cut after its exit.
  const fs::path trace = work / "trace.txt";
  fs::remove(trace);
  std::vector<Call> calls;
  auto run = Fresh("clean");
  release1_ = run->AppTree();
  Env traced = Faults(*run);
  traced.emplace_back("CORVANE_FAULT_TRACE", trace.string());
  ASSERT_TRUE(run->Run(traced, kRunLimit).Exited(0)) << run->Log();
  ASSERT_TRUE(run->ReportsSuccess()) << run->Log();
  ASSERT_TRUE(run->Records("2.0")) << run->Log();
  release2_ = run->AppTree();
  ASSERT_EQ(release1_.size() + releases_->added.size() + 16 /* new0-3, each with deep0-2 */ -
                releases_->deleted.size() - 25 /* the deleted folder */,
            release2_.size())
      << "release 2 is not what the description makes of release 1";
  ASSERT_EQ(release2_.at(releases_->read_only.front()).mode & 0222u, 0u);
  calls = ReadTrace(trace);
  CutAndRecover(*run, 2, "cut after the exit that reported success");
  const int count = static_cast<int>(calls.size());
  // The paths of the clean run's calls (a folder's with or without its last "/").
  const fs::path folder = run->Folder(), app = run->App(), temp = run->UpdaterTemp(),
                 settings = run->SettingsFile(), journal = run->Journal();
  auto find = [&](const std::string& kind, const fs::path& path, int from = 1) {
    for (int n = from; n <= count; ++n) {
      if (calls[n - 1].kind == kind &&
          (calls[n - 1].path == path.string() || calls[n - 1].path == path.string() + "/")) {
        return n;
      }
    }
    return 0;
  };
  const int removal = find("unlink", journal);
  ASSERT_GT(removal, 0) << "no removal of the journal among the calls";
  const int version = find("rename", settings);
  ASSERT_GT(version, 0) << "the version is not written where the calls are counted";
  // The finish work begins with the restore information, once the install task has reported
  // its end: from its first call on, the installation counts as done.
  int finish = 0;
  for (int n = removal + 1; n <= count && finish == 0; ++n) {
    if (calls[n - 1].path.ends_with("restoreinfo.xml.~new")) finish = n;
  }
  ASSERT_GT(finish, 0) << "no restore information written after the journal's removal";
  // The installation's last steps: the backup of the settings file, the version's write, the
  // flush of everything replaced, the removal of the journal (the commit) and the finish work.
  // (The settings file is read at the start too: its backup is the first open after the first
  // replacement.)
  int first_replacement = 0;
  for (int n = 1; n <= count && first_replacement == 0; ++n) {
    if (calls[n - 1].kind == "rename" && calls[n - 1].path.starts_with(app.string()) &&
        calls[n - 1].path != settings.string()) {
      first_replacement = n;
    }
  }
  ASSERT_GT(first_replacement, 0) << "no replacement renamed into the application folder";
  const int last_steps = find("open", settings, first_replacement);
  ASSERT_GT(last_steps, 0);
  int last_replacement = 0;
  for (int n = 1; n < last_steps; ++n) {
    if (calls[n - 1].kind == "rename" && calls[n - 1].path.starts_with(app.string())) {
      last_replacement = n;
    }
  }
  ASSERT_GT(last_replacement, 0) << "no replacement renamed into the application folder";

  // The moments (the call at which Brelvo is killed, the calls before it done): spread over the
  // installation, every rename, flush and removal of its last steps, and named ones.
  std::map<int, std::string> moments;
  for (int n = 1; n < last_steps; n += std::max(1, last_steps / 20)) moments[n];
  for (int n = last_steps; n <= count; ++n) {
    const std::string& kind = calls[n - 1].kind;
    if (kind == "rename" || kind == "fsync" || kind == "fdatasync" || kind == "syncfs" ||
        kind == "unlink") {
      moments[n];
    }
  }
  moments[find("fdatasync", journal) + 1] = "after the journal's first flush of its lines";
  moments[last_replacement + 1] = "every replacement renamed in, none flushed";
  // A deleted file's backup (a copy renamed into the rollback folder) and its journal line, up
  // to the deletion: the backup reaches the disk no later than the line.
  const std::string rollback = temp.string() + "/rollback/";
  for (int n = 1, backup = 0; n <= last_steps; ++n) {
    const Call& c = calls[n - 1];
    if (c.kind == "rename" && c.path.starts_with(rollback)) backup = n;
    if (c.kind == "unlink" && c.path.starts_with(app.string()) && backup > 0 && n - backup < 8) {
      for (int m = backup + 1; m <= n; ++m) {
        moments[m] = "between a deleted file's backup and its deletion";
      }
      break;
    }
  }
  moments[version + 1] = "after the version write (the settings file's rename)";
  moments[version + 2] = "after the version write's folder flush";
  moments[finish] = "right after the install task's end (the finish work's first call)";
  moments[count] = "at the finish work's last call";
  std::cout << "[ figures  ] " << count << " counted calls: the last replacement renamed in at "
            << last_replacement << ", the version written at " << version
            << ", the journal removed at " << removal << ", the finish work from " << finish << "; "
            << moments.size() << " moments, and the cut after the exit\n";

  // The clean run's paths, shortened for the notes.
  auto shown = [&](std::string path) {
    for (const auto& [long_name, short_name] : {std::pair{temp.string(), std::string("<temp>")},
                                                std::pair{folder.string() + "/", std::string()}}) {
      if (path.starts_with(long_name)) path = short_name + path.substr(long_name.size());
    }
    return path;
  };
  for (const auto& [n, name] : moments) {
    run = Fresh(std::to_string(n));
    Env env = Faults(*run);
    env.emplace_back("CORVANE_FAULT_AT", std::to_string(n));
    env.emplace_back("CORVANE_FAULT_ERROR", "SIGKILL");
    const platform::ExitStatus status = run->Run(env, kRunLimit);
    EXPECT_TRUE(status.signaled) << "call " << n << ": the program was not killed";
    const Call& c = calls[n - 1];
    CutAndRecover(*run, n >= finish ? 2 : 0,
                  "killed at call " + std::to_string(n) + " of " + std::to_string(count) + " (" +
                      c.kind + " " + shown(c.path) + ")" + (name.empty() ? "" : ", " + name));
  }
  std::cout << notes_.str();
  std::ofstream(work / "moments.txt") << notes_.str();
}

TEST_F(PowerCut, EveryCutOfARestoreLeavesOneWholeReleaseWithItsVersion) {
  // Release 2 installed by a clean run: what every restore starts from, kept on the disk.
  auto run = Fresh("restore");
  release1_ = run->AppTree();
  ASSERT_TRUE(run->Run(Faults(*run), kRunLimit).Exited(0)) << run->Log();
  ASSERT_TRUE(run->Records("2.0")) << run->Log();
  release2_ = run->AppTree();
  const fs::path disk = work / "disk";
  ASSERT_EQ(Disk({"save", disk.string()}), 0);

  // The clean restore: release 1, its trace, and a cut after its exit.
  const fs::path trace = work / "restore-trace.txt";
  fs::remove(trace);
  Env traced = Faults(*run);
  traced.emplace_back("CORVANE_FAULT_TRACE", trace.string());
  ASSERT_TRUE(run->Restore(traced, kRunLimit).Exited(0));
  ASSERT_TRUE(run->ShowedRestoreDone());
  ASSERT_EQ(TreeDifference(release1_, run->AppTree()), "");
  ASSERT_TRUE(run->Records("1.0"));
  const std::vector<Call> calls = ReadTrace(trace);
  CutAndRecover(*run, 1, "cut after the exit of a restore shown done");
  const int count = static_cast<int>(calls.size());
  const std::string app = run->App().string() + "/", settings = run->SettingsFile().string(),
                    journal = run->JournalOf("2.0").string(),
                    own_backups = run->JournalOf("2.0").parent_path().string() + "/rollback/";
  int version = 0, commit = 0, first_change = 0, last_change = 0;
  for (int n = 1; n <= count; ++n) {
    const Call& c = calls[n - 1];
    if (c.kind == "rename" && c.path == settings && version == 0) version = n;
    if (c.kind == "unlink" && c.path == journal && commit == 0) commit = n;
    const bool change = (c.kind == "rename" || c.kind == "unlink" || c.kind == "rmdir") &&
                        c.path.starts_with(app) && c.path != settings;
    if (change && version == 0) {
      if (first_change == 0) first_change = n;
      last_change = n;
    }
  }
  ASSERT_GT(first_change, 0) << "nothing put back in the application folder among the calls";
  ASSERT_GT(version, last_change) << "the version is not written after the files";
  ASSERT_GT(commit, version) << "no removal of the restore's journal after the version write";
  // The removal holds once the journal's folder is flushed.
  const std::string journal_folder = run->JournalOf("2.0").parent_path().string();
  int durable = 0;
  for (int n = commit + 1; n <= count && durable == 0; ++n) {
    const Call& c = calls[n - 1];
    if (c.kind == "fsync" && (c.path == journal_folder || c.path == journal_folder + "/")) {
      durable = n;
    }
  }
  ASSERT_GT(durable, 0) << "the journal's folder is not flushed after its removal";

  // The moments: spread over the restore; every rename, flush and removal of its last steps but
  // the removal of its own backups (one of them) and the inner ones of a run of flushes; and
  // named ones.
  std::map<int, std::string> moments;
  for (int n = 1; n < last_change; n += std::max(1, last_change / 15)) moments[n];
  bool backup_removal = false;
  auto flush = [&](int n) {
    const std::string& kind = calls[n - 1].kind;
    return kind == "fsync" || kind == "fdatasync" || kind == "syncfs";
  };
  for (int n = last_change; n <= count; ++n) {
    const Call& c = calls[n - 1];
    const bool own = c.kind == "unlink" && c.path.starts_with(own_backups);
    if (own && backup_removal) continue;
    backup_removal = backup_removal || own;
    const bool inner = flush(n) && flush(n - 1) && n < count && flush(n + 1);
    if ((c.kind == "rename" || c.kind == "unlink" || flush(n)) && !inner) moments[n];
  }
  moments[first_change] = "the first path put back";
  moments[last_change + 1] = "every path back, nothing flushed yet";
  moments[version + 1] = "after the version write (the settings file's rename)";
  moments[commit + 1] = "after the journal's removal, before its folder is flushed";
  moments[durable + 1] = "after the commit (the journal's removal flushed)";
  moments[count] = "at the restore's last call, before the bar shows 100 %";
  std::cout << "[ figures  ] restore: " << count << " counted calls: the first path put back at "
            << first_change << ", the last at " << last_change << ", the version written at "
            << version << ", the journal removed at " << commit << " and flushed at " << durable
            << "; " << moments.size()
            << " moments, a cut once the dialog showed it done, and the cut after the exit\n";
  auto shown = [&](std::string path) {
    const std::string folder = run->Folder().string() + "/";
    if (path.starts_with(folder)) path = path.substr(folder.size());
    return path;
  };
  for (const auto& [n, name] : moments) {
    ASSERT_EQ(Disk({"load", disk.string()}), 0);
    Env env = Faults(*run);
    env.emplace_back("CORVANE_FAULT_AT", std::to_string(n));
    env.emplace_back("CORVANE_FAULT_ERROR", "SIGKILL");
    const platform::ExitStatus status = run->Restore(env, kRunLimit);
    EXPECT_TRUE(status.signaled) << "call " << n << ": the program was not killed";
    const Call& c = calls[n - 1];
    CutAndRecover(*run, n > durable ? 1 : 0,
                  "restore killed at call " + std::to_string(n) + " of " + std::to_string(count) +
                      " (" + c.kind + " " + shown(c.path) + ")" +
                      (name.empty() ? "" : ", " + name));
  }
  // Once the dialog shows the restore done (the bar at 100 %, Close not yet pressed).
  ASSERT_EQ(Disk({"load", disk.string()}), 0);
  const pid_t pid = run->StartRestore(Faults(*run));
  bool ended = false;
  while (!run->ShowedRestoreDone() && !ended) {
    auto status = platform::WaitFor(pid, std::chrono::milliseconds(5));
    ended = status && status->has_value();
  }
  if (!ended) (void)platform::Kill(pid, platform::Signal::kKill);
  if (!ended) (void)platform::Wait(pid);
  CutAndRecover(*run, 1,
                std::string("cut once the dialog showed the restore done") +
                    (ended ? " (it had ended already)" : ""));
  std::cout << notes_.str();
  std::ofstream(work / "restore-moments.txt") << notes_.str();
}

}  // namespace
}  // namespace corvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::cerr << "usage: updater_cut DISK_SH WORKDIR [gtest flags]\n";
    return 2;
  }
  namespace fs = std::filesystem;
  corvane::testing::disk_script = fs::absolute(argv[1]);
  corvane::testing::work = fs::absolute(argv[2]);
  fs::remove_all(corvane::testing::work);
  fs::create_directories(corvane::testing::work);
  // 77 where no such disk can be made here.
  const fs::path probe = corvane::testing::work / "probe";
  if (int made = corvane::testing::Disk({"make", probe.string(), "16"}); made != 0) {
    std::cerr << "updater_cut: disk.sh cannot make its disk\n";
    return made == 77 ? 77 : 1;
  }
  corvane::testing::Disk({"clean", probe.string()});
  return RUN_ALL_TESTS();
}
