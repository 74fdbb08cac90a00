// `Brelvo -restore` from an installed program folder puts release 1 back over release 2 (its
// dialog driven by the autopilot), once for every file-system call the restore makes below the
// application folder and the updater's state, counted by a clean restore, each time failing that
// one call (EIO, then ENOSPC) or killing the program at it. A run in which a write or a flush
// failed never shows the restore done; a run that shows it done leaves release 1 with 1.0
// recorded; whatever a run leaves, it never records 1.0 over a folder that is not release 1, and
// the next ordinary run leaves release 1 or release 2 byte for byte and mode for mode with that
// release's version and no journal (release 1 once the restore has committed: its journal gone).
// Release 2 is installed once for each folder the calls share, which goes back to a copy of what
// that installation left before each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/socket_owner.h"
#include "tests/installed_folder.h"
#include "tests/updater_faults/release_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

class RestoreFaults : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { installed_ = new InstalledFolder("restore-faults"); }
  static void TearDownTestSuite() {
    delete installed_;
    installed_ = nullptr;
  }

  void SetUp() override {
    if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
    const std::string name =
        "corvane-restore-faults-" + std::to_string(platform::SelfPid()) + "-" + GetParam();
    root_ = ScratchFolder(name, installed_->Dir());
    source_ = root_ / "release2";
    for (int i = 1; i <= 3; ++i) {
      WriteFile(source_ / ("f" + std::to_string(i) + ".dat"), "new f" + std::to_string(i));
    }
    WriteFile(source_ / "n1.dat", "added by release 2");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Release 1 installed, then release 2 over it by a clean run: the restore's starting point.
  std::unique_ptr<ReleaseRun> Installed(const std::string& tag) const {
    auto run = std::make_unique<ReleaseRun>(
        *installed_, root_ / tag, "Restore" + std::to_string(platform::SelfPid()) + tag,
        "restore-faults-" + std::to_string(platform::SelfPid()) + "-" + tag);
    const fs::path app = run->App();
    WriteFile(app / "shop", "#!/bin/sh\nexit 0\n", 0755);
    for (int i = 1; i <= 3; ++i) {
      WriteFile(app / ("f" + std::to_string(i) + ".dat"), "old f" + std::to_string(i),
                i == 2 ? 0600 : 0644);
    }
    WriteFile(app / "d1.dat", "deleted by release 2");
    WriteFile(app / "old/o1.txt", "a folder release 2 deletes");
    WriteFile(app / "keep.txt", "made read-only by release 2", 0664);
    run->WriteSettings();
    std::string files;
    auto copy = [&](const std::string& from, const std::string& to) {
      files += "<FILE name=\"" + to + "\"><ACTION type=\"copy\"><OLDLOCATION>" +
               (source_ / from).string() + "</OLDLOCATION><NEWLOCATION>" + (app / to).string() +
               "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
    };
    for (int i = 1; i <= 3; ++i)
      copy("f" + std::to_string(i) + ".dat", "f" + std::to_string(i) + ".dat");
    copy("n1.dat", "new/n1.dat");
    for (const char* gone : {"d1.dat", "old"}) {
      files += std::string("<FILE name=\"") + gone + "\"><ACTION type=\"delete\"><LOCATION>" +
               (app / gone).string() + "</LOCATION></ACTION></FILE>";
    }
    files += "<FILE name=\"keep\"><ACTION type=\"setfileattr\"><LOCATION>" +
             (app / "keep.txt").string() +
             "</LOCATION><ATTRIBUTES>readonly</ATTRIBUTES></ACTION></FILE>";
    run->Offer("2.0", files);
    return run;
  }

  static Env Faults(const ReleaseRun& run, int at, const std::string& error) {
    return {{"CORVANE_FAULT_ROOTS", run.App().string() + ":" + run.State().string()},
            {"CORVANE_FAULT_AT", std::to_string(at)},
            {"CORVANE_FAULT_ERROR", error}};
  }

  static InstalledFolder* installed_;
  fs::path root_, source_;
};

InstalledFolder* RestoreFaults::installed_ = nullptr;

TEST_P(RestoreFaults, EveryCallOfARestoreFailingOrKilledLeavesOneReleaseWithItsVersion) {
  const std::string error = GetParam();
  auto clean = Installed("clean");
  const Tree release1 = clean->AppTree();
  ASSERT_TRUE(clean->Run().Exited(0));
  ASSERT_TRUE(clean->Records("2.0")) << clean->Log();
  const Tree release2 = clean->AppTree();
  ASSERT_NE(release1, release2);
  const fs::path trace = clean->Folder() / "trace.txt";
  Env env = Faults(*clean, 0, "EIO");
  env.emplace_back("CORVANE_FAULT_TRACE", trace.string());
  ASSERT_TRUE(clean->Restore(env).Exited(0));
  ASSERT_TRUE(clean->ShowedRestoreDone());
  ASSERT_EQ(TreeDifference(release1, clean->AppTree()), "");
  ASSERT_TRUE(clean->Records("1.0"));
  std::vector<std::string> calls;
  {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
  }
  const int count = static_cast<int>(calls.size());
  // The commit: the removal of the restore's journal, kept in the folder of the version it
  // started from.
  int commit = 0;
  for (int n = 1; n <= count && commit == 0; ++n) {
    if (calls[n - 1].ends_with("\tunlink\t" + clean->JournalOf("2.0").string())) commit = n;
  }
  ASSERT_GT(commit, 0) << "no removal of the restore's journal among the calls";
  std::cout << "[ figures  ] " << count << " counted calls of the restore, its journal removed at "
            << commit << "\n";

  std::mutex mu;
  std::vector<std::string> faults;
  std::array<std::atomic<int>, 3> ended{};  // release 1, release 2, neither (recovered next)
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mu);
    faults.push_back(what);
  };
  auto tree_name = [&](const Tree& t) { return t == release1 ? 1 : t == release2 ? 2 : 0; };
  const bool killed = error == "SIGKILL";
  // Folders with release 2 installed, each with a copy of itself as the installation left it:
  // a call's run starts from that copy, so that one installation serves many calls.
  struct Ready {
    std::unique_ptr<ReleaseRun> run;
    fs::path copy;
  };
  std::vector<Ready> ready;
  int made = 0;
  auto take = [&]() -> std::optional<Ready> {
    std::optional<Ready> r;
    std::string tag;
    {
      std::lock_guard lock(mu);
      if (!ready.empty()) {
        r = std::move(ready.back());
        ready.pop_back();
      } else {
        tag = error + "-folder" + std::to_string(++made);
      }
    }
    if (r) {
      fs::remove_all(r->run->Folder());
      CopyTree(r->copy, r->run->Folder());
      return r;
    }
    r = Ready{Installed(tag), root_ / (tag + ".installed")};
    if (!r->run->Run().Exited(0) || !r->run->Records("2.0")) {
      fail(tag + ": the installation before the restore failed\n" + r->run->Log());
      return std::nullopt;
    }
    CopyTree(r->run->Folder(), r->copy);
    return r;
  };
  InParallel(count, [&](int n) {
    const std::string tag = error + "-" + std::to_string(n);
    const std::string call = calls[n - 1];
    std::optional<Ready> taken = take();
    if (!taken) return;
    const std::unique_ptr<ReleaseRun>& run = taken->run;
    struct Back {  // the folder goes back to the others when the call's checks end
      std::optional<Ready>& taken;
      std::vector<Ready>& ready;
      std::mutex& mu;
      ~Back() {
        std::lock_guard lock(mu);
        ready.push_back(std::move(*taken));
      }
    } back{taken, ready, mu};
    const platform::ExitStatus status = run->Restore(Faults(*run, n, error));
    if (killed ? !status.signaled : !status.Exited(0)) {
      fail(tag + " (" + call + "): the restore " +
           (killed ? "was not killed" : "did not end with 0"));
      return;
    }
    const std::string kind =
        call.substr(call.find('\t') + 1, call.rfind('\t') - call.find('\t') - 1);
    const bool written = kind == "write" || kind == "copy" || kind == "clone" || kind == "fsync" ||
                         kind == "fdatasync" || kind == "syncfs";
    const int release = tree_name(run->AppTree());
    ++ended[release == 0 ? 2 : release - 1];
    const bool done = run->ShowedRestoreDone();
    if (!killed && written && done) {
      fail(tag + " (" + call + "): a failed " + kind + " showed the restore done");
      return;
    }
    if (done && (release != 1 || !run->Records("1.0"))) {
      fail(tag + " (" + call + "): the restore showed done over release " +
           std::to_string(release) + (run->Records("1.0") ? " with 1.0" : " without 1.0"));
      return;
    }
    if (run->Records("1.0") && release != 1 && !fs::exists(run->JournalOf("2.0"))) {
      fail(tag + " (" + call + "): 1.0 recorded over " +
           (release == 2 ? std::string("release 2") : TreeDifference(release1, run->AppTree())) +
           ", and no journal to undo it");
      return;
    }
    // The next ordinary run, offered nothing newer.
    run->Offer("1.0", "");
    if (!run->Run().Exited(0)) {
      fail(tag + " (" + call + "): the next run did not end with 0\n" + run->Log());
      return;
    }
    const Tree after = run->AppTree();
    const int left = tree_name(after);
    const bool committed = done || (killed && n > commit);
    const std::string version = left == 1 ? "1.0" : "2.0";
    if (left == 0 || (committed && left != 1) || !run->Records(version)) {
      fail(tag + " (" + call + "): the next run left " +
           (left == 0 ? "neither release (" + TreeDifference(release1, after) + ")"
                      : "release " + std::to_string(left)) +
           (run->Records(version) ? "" : " without its version " + version) + "\n" + run->Log());
      return;
    }
    if (fs::exists(run->JournalOf("2.0")) || fs::exists(run->Journal())) {
      fail(tag + " (" + call + "): a journal stays after the next run");
    }
  });
  std::cout << "[ figures  ] " << error << ": the restore left " << ended[0] << " times release 1, "
            << ended[1] << " release 2, " << ended[2] << " neither (recovered by the next run)\n";
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Errors, RestoreFaults, ::testing::Values("EIO", "ENOSPC", "SIGKILL"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace corvane::testing
