// Brelvo from an installed program folder installs a small release (files replaced, added in a
// new folder and deleted, a folder deleted, a download put into place, an archive unzipped over
// the application, an attribute change, an INI edit) once for every file-system call the
// installation makes below the application folder and the updater's state, counted by a clean
// run, each time failing that one call (EIO, then ENOSPC) through the platform layer's fault
// seam, and once more killing the program at that call. Every run leaves the application folder
// byte for byte and mode for mode release 1 or release 2 and records release 2 (in the settings
// file where the shipped layout puts it, among the counted calls) exactly when it left it; what
// needs a recovery has its journal, and the next clean run brings back release 1. A run in which
// a write or a flush failed never reports success, and never records release 2 when the failure
// came before the commit (the removal of the journal). No replacement is renamed over its
// target before its own flush.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/replace_file.h"
#include "platform/socket_owner.h"
#include "tests/installed_folder.h"
#include "tests/updater_faults/release_run.h"
#include "updater/update/zip_test_support.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// `size` bytes of `seed` over and over: files that differ from one another.
std::string Content(const std::string& seed, size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += seed + ' ';
  bytes.resize(size);
  return bytes;
}

// One pass for each way a call goes wrong: failing with EIO, failing with ENOSPC, or the program
// killed at it. The passes run as cases of their own, side by side.
class FaultInjection : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { installed_ = new InstalledFolder("faults"); }
  static void TearDownTestSuite() {
    delete installed_;
    installed_ = nullptr;
  }

  void SetUp() override {
    if (!platform::kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
    const std::string name = "corvane-faults-" + std::to_string(platform::SelfPid());
    root_ = ScratchFolder(name, installed_->Dir());
    source_ = root_ / "release2";
    // Release 2's sources lie outside the folders whose calls count.
    for (int i = 1; i <= 6; ++i) {
      WriteFile(source_ / ("f" + std::to_string(i) + ".dat"),
                Content("new f" + std::to_string(i), 3000 + 500 * i));
    }
    WriteFile(source_ / "n1.dat", Content("n1", 1200));
    WriteFile(source_ / "n2.dat", Content("n2", 900));
    WriteFile(source_ / "dl.bin", Content("downloaded", 5000));
    brelvo::testing::WriteZip(source_ / "pack.zip", {{"z1.txt", "z1 of release 2"},
                                                     {"z2.txt", "z2 of release 2"},
                                                     {"docs/readme.txt", "added by release 2"}});
  }

  // Release 1 in the run's application folder.
  static void LayOutRelease1(const ReleaseRun& run) {
    const fs::path app = run.App();
    WriteFile(app / "shop", "#!/bin/sh\nexit 0\n", 0755);
    for (int i = 1; i <= 6; ++i) {
      WriteFile(app / ("f" + std::to_string(i) + ".dat"),
                Content("old f" + std::to_string(i), 2000 + 300 * i), i == 3 ? 0600 : 0644);
    }
    WriteFile(app / "d1.dat", "deleted by release 2");
    WriteFile(app / "old/o1.txt", "a folder release 2 deletes");
    WriteFile(app / "old/o2.txt", "its second file", 0640);
    WriteFile(app / "z1.txt", "z1 of release 1");
    WriteFile(app / "zkeep.txt", "in the unzip's folder, made read-only by release 2", 0664);
    WriteFile(app / "shop.ini", "[SHOP]\r\nmode=old\r\ncolour=blue\r\n");
  }

  std::string Files(const ReleaseRun& run) const {
    const std::string app = run.App().string();
    auto copy = [](const std::string& name, const std::string& from, const std::string& to) {
      return "<FILE name=\"" + name + "\"><ACTION type=\"copy\"><OLDLOCATION>" + from +
             "</OLDLOCATION><NEWLOCATION>" + to +
             "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
    };
    std::string files;
    for (int i = 1; i <= 6; ++i) {
      const std::string f = "f" + std::to_string(i) + ".dat";
      files += copy(f, (source_ / f).string(), app + "/" + f);
    }
    files += "<FILE name=\"dl\"><ACTION type=\"download\"><LOCATION>" +
             (source_ / "dl.bin").string() +
             "</LOCATION><DESTINATION>dl.bin</DESTINATION></ACTION><ACTION type=\"copy\">"
             "<OLDLOCATION>%updatertemproot%dl.bin</OLDLOCATION><NEWLOCATION>" +
             app + "/dl.bin</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
    files += copy("n1", (source_ / "n1.dat").string(), app + "/n1.dat");
    files += copy("n2", (source_ / "n2.dat").string(), app + "/new/n2.dat");
    files += "<FILE name=\"d1\"><ACTION type=\"delete\"><LOCATION>" + app +
             "/d1.dat</LOCATION></ACTION></FILE>";
    files += "<FILE name=\"old\"><ACTION type=\"delete\"><LOCATION>" + app +
             "/old</LOCATION></ACTION></FILE>";
    files += "<FILE name=\"pack\"><ACTION type=\"unzip\"><LOCATION>" +
             (source_ / "pack.zip").string() + "</LOCATION><DESTINATION>" + app +
             "</DESTINATION></ACTION></FILE>";
    files += "<FILE name=\"zkeep\"><ACTION type=\"setfileattr\"><LOCATION>" + app +
             "/zkeep.txt</LOCATION><ATTRIBUTES>readonly</ATTRIBUTES></ACTION></FILE>";
    return files;
  }
  std::string Items(const ReleaseRun& run) const {
    return "<INI><ITEM><LOCATION>" + (run.App() / "shop.ini").string() +
           "</LOCATION><GROUP>SHOP</GROUP><KEY>mode</KEY><VALUE>new</VALUE></ITEM></INI>";
  }

  // A run folder with release 1 and the offer of release 2.
  std::unique_ptr<ReleaseRun> NewRun(const std::string& tag) const {
    auto run = std::make_unique<ReleaseRun>(
        *installed_, root_ / tag, "Faults" + std::to_string(platform::SelfPid()) + tag,
        "faults-" + std::to_string(platform::SelfPid()) + "-" + tag);
    LayOutRelease1(*run);
    run->WriteSettings();
    run->Offer("2.0", Files(*run), Items(*run));
    return run;
  }

  Env Faults(const ReleaseRun& run, const std::string& at, const std::string& error) const {
    return {{"CORVANE_FAULT_ROOTS", run.App().string() + ":" + run.State().string()},
            {"CORVANE_FAULT_AT", at},
            {"CORVANE_FAULT_ERROR", error}};
  }

  void TearDown() override { fs::remove_all(root_); }

  static InstalledFolder* installed_;
  fs::path root_;
  fs::path source_;
};

InstalledFolder* FaultInjection::installed_ = nullptr;

TEST_P(FaultInjection, EveryCallOfTheInstallationFailingOrKilledLeavesOneReleaseOrTheWayBack) {
  const std::string error = GetParam();
  // The clean run: release 2, and the list of the calls it makes.
  auto clean = NewRun("clean");
  const Tree release1 = clean->AppTree();
  const fs::path trace = clean->Folder() / "trace.txt";
  Env env = Faults(*clean, "0", "EIO");
  env.emplace_back("CORVANE_FAULT_TRACE", trace.string());
  ASSERT_TRUE(clean->Run(env).Exited(0));
  ASSERT_TRUE(clean->Records("2.0")) << clean->Log();
  const Tree release2 = clean->AppTree();
  ASSERT_NE(release1, release2);
  EXPECT_EQ(release2.at("zkeep.txt").mode, 0444u);
  EXPECT_FALSE(release2.contains("old/"));
  EXPECT_TRUE(release2.contains("new/"));
  std::vector<std::string> calls;
  {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
  }
  const int count = static_cast<int>(calls.size());
  ASSERT_GT(count, 20);
  ASSERT_TRUE(clean->ReportsSuccess()) << clean->Log();
  // The version is written among the counted calls.
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.ends_with("\trename\t" + clean->SettingsFile().string());
  })) << "the settings file is not written where the calls are counted";
  // A file written beside its target and renamed over it is flushed before the rename, whenever
  // it is flushed at all (files that a flush of the whole file system makes durable are not).
  for (int n = 1; n <= count; ++n) {
    const std::string& c = calls[n - 1];
    const size_t at = c.find("\trename\t");
    if (at == std::string::npos) continue;
    const std::string temp = platform::ReplacementTempPath(c.substr(at + 8));
    for (int later = n + 1; later <= count; ++later) {
      const std::string& l = calls[later - 1];
      EXPECT_FALSE(l.ends_with("\tfsync\t" + temp) || l.ends_with("\tfdatasync\t" + temp))
          << "call " << n << " renames " << temp << " before its flush at call " << later;
    }
  }
  // The installation is committed by the removal of its journal.
  int commit = 0;
  for (int n = 1; n <= count && commit == 0; ++n) {
    if (calls[n - 1].find("\tunlink\t" + clean->Journal().string()) != std::string::npos) {
      commit = n;
    }
  }
  ASSERT_GT(commit, 0) << "no removal of the journal among the calls";
  std::cout << "[ figures  ] " << count << " counted calls, the journal removed at call " << commit
            << "\n";

  std::mutex mu;
  std::vector<std::string> faults;
  std::atomic<int> runs{1};
  // How the runs ended: release 1, release 2, or neither (a recovery was needed).
  std::array<std::atomic<int>, 3> ended{};
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mu);
    faults.push_back(what);
  };
  auto tree_name = [&](const Tree& tree) {
    return tree == release1 ? 1 : tree == release2 ? 2 : 0;
  };
  InParallel(count, [&](int n) {
    const std::string tag = error + "-" + std::to_string(n);
    auto run = NewRun(tag);
    const std::string call = calls[n - 1];
    const platform::ExitStatus status = run->Run(Faults(*run, std::to_string(n), error));
    ++runs;
    const bool killed = error == "SIGKILL";
    if (killed ? !status.signaled : !status.Exited(0)) {
      fail(tag + " (" + call + "): the program " +
           (killed ? "was not killed" : "did not end with 0") + "\n" + run->Log());
      return;
    }
    const Tree after = run->AppTree();
    const int release = tree_name(after);
    ++ended[release == 0 ? 2 : release - 1];
    // A failed write or flush never passes for success, and before the commit it leaves the
    // earlier version recorded. The download's resume stamp (".rsm") alone is a hint that a
    // run may do without.
    const std::string kind =
        call.substr(call.find('\t') + 1, call.rfind('\t') - call.find('\t') - 1);
    const bool written = (kind == "write" || kind == "copy" || kind == "clone" || kind == "fsync" ||
                          kind == "fdatasync" || kind == "syncfs") &&
                         !call.ends_with(".rsm");
    if (!killed && written && (run->ReportsSuccess() || (n < commit && run->Records("2.0")))) {
      fail(tag + " (" + call + "): a failed " + kind +
           (run->ReportsSuccess() ? " reported success" : " recorded 2.0") + "\n" + run->Log());
      return;
    }
    if (!killed) {
      // What the run reports matches what it left.
      if ((release == 2) != run->Records("2.0")) {
        fail(tag + " (" + call + "): left release " + std::to_string(release) +
             (run->Records("2.0") ? " and recorded 2.0" : " and recorded no new version") + "\n" +
             run->Log());
        return;
      }
      if (release == 2 && fs::exists(run->Journal())) {
        fail(tag + " (" + call + "): release 2 with a journal that would undo it");
        return;
      }
      if (release != 0) {
        fs::remove_all(run->Folder());
        return;
      }
      if (!fs::exists(run->Journal())) {
        fail(tag + " (" + call + "): neither release and no journal: " +
             TreeDifference(release1, after) + "\n" + run->Log());
        return;
      }
    }
    // The next clean run, offered nothing newer, brings back release 1 (release 2 stays when
    // the kill came after the commit).
    run->Offer("1.0", "");
    if (!run->Run().Exited(0)) {
      fail(tag + " (" + call + "): the next run did not end with 0\n" + run->Log());
      return;
    }
    ++runs;
    const Tree recovered = run->AppTree();
    const int want = killed && n > commit ? 2 : 1;
    if (tree_name(recovered) != want) {
      fail(tag + " (" + call + "): the next run left no release " + std::to_string(want) + ": " +
           TreeDifference(want == 1 ? release1 : release2, recovered) + "\n" + run->Log());
      return;
    }
    // The recovery puts the version back with the files.
    if (const std::string version = want == 1 ? "1.0" : "2.0"; !run->Records(version)) {
      fail(tag + " (" + call + "): the next run left release " + std::to_string(want) +
           " without its version " + version + " recorded\n" + run->Log());
      return;
    }
    if (fs::exists(run->Journal())) {
      fail(tag + " (" + call + "): the journal stays after the recovery");
      return;
    }
    fs::remove_all(run->Folder());
  });
  std::cout << "[ figures  ] " << runs.load() << " runs of Brelvo\n";
  std::cout << "[ figures  ] " << error << ": " << ended[0] << " left release 1, " << ended[1]
            << " release 2, " << ended[2] << " neither (recovered by the next run)\n";
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Errors, FaultInjection, ::testing::Values("EIO", "ENOSPC", "SIGKILL"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace corvane::testing
