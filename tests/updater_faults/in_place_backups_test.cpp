// Brelvo from an installed program folder backs up the folder an archive is unzipped into, and
// a file in it then changes in place: a setfileattr makes one read-only, a program edits another.
// The backups are copies, never second names of the live files, so both the rollback of a failed
// installation and a later restore (-restore, its dialog on a virtual display) bring back the
// earlier bytes and modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "platform/socket_owner.h"
#include "tests/installed_folder.h"
#include "tests/updater_faults/release_run.h"
#include "tests/x_display.h"
#include "updater/update/zip_test_support.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The dialogs are laid out in dialog units (a base unit of 6 x 13 pixels); the point in the
// middle of a control, in pixels.
int MiddleX(int x, int width) { return (x * 6 + 2) / 4 + (width * 6 + 2) / 8; }
int MiddleY(int y, int height) { return (y * 13 + 4) / 8 + (height * 13 + 4) / 16; }

class InPlaceBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    installed_ = std::make_unique<InstalledFolder>("in-place-backups");
    run_ = std::make_unique<ReleaseRun>(*installed_, installed_->Dir() / "run",
                                        "InPlace" + std::to_string(platform::SelfPid()),
                                        "in-place-" + std::to_string(platform::SelfPid()));
    WriteFile(App() / "shop", "#!/bin/sh\nexit 0\n", 0755);
    WriteFile(App() / "zkeep.txt", "made read-only by release 2", 0664);
    WriteFile(App() / "notes.txt", "notes of release 1\n", 0640);
    brelvo::testing::WriteZip(run_->Folder() / "pack.zip", {{"z2.txt", "added by release 2"}});
    run_->WriteSettings();
    release1_ = run_->AppTree();
  }

  fs::path App() const { return run_->App(); }

  // Release 2: the archive unzipped over the application folder, then an attribute change of a
  // file that the archive leaves as it is; `more` after them.
  void Offer(const std::string& more) const {
    run_->Offer("2.0", "<FILE name=\"pack\"><ACTION type=\"unzip\"><LOCATION>" +
                           (run_->Folder() / "pack.zip").string() + "</LOCATION><DESTINATION>" +
                           App().string() +
                           "</DESTINATION></ACTION><ACTION type=\"setfileattr\">"
                           "<LOCATION>" +
                           (App() / "zkeep.txt").string() +
                           "</LOCATION><ATTRIBUTES>readonly</ATTRIBUTES></ACTION></FILE>" + more);
  }

  std::unique_ptr<InstalledFolder> installed_;
  std::unique_ptr<ReleaseRun> run_;
  Tree release1_;
};

// The release's own program appends to a file in place after the folder's backup, and a later
// action fails: the rollback puts back both the mode and the bytes.
TEST_F(InPlaceBackups, TheRollbackBringsBackTheModeAndTheBytesChangedInPlace) {
  Offer(
      "<FILE name=\"edit\"><ACTION type=\"run\"><LOCATION>/bin/sh</LOCATION><PARAMETERS>-c "
      "\"echo edited in place &gt;&gt; '" +
      (App() / "notes.txt").string() +
      "'\"</PARAMETERS><WAIT>true</WAIT></ACTION></FILE><FILE name=\"missing\"><ACTION "
      "type=\"copy\"><OLDLOCATION>" +
      (run_->Folder() / "missing.bin").string() + "</OLDLOCATION><NEWLOCATION>" +
      (App() / "missing.bin").string() +
      "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>");
  ASSERT_TRUE(run_->Run().Exited(0));
  const std::string log = run_->Log();
  ASSERT_NE(log.find("CUpdateProcess::StartTask: TASK_ROLLBACK"), std::string::npos) << log;
  ASSERT_NE(log.find("CInstallFiles::PerformAction => run"), std::string::npos) << log;
  EXPECT_EQ(TreeDifference(release1_, run_->AppTree()), "") << log;
  EXPECT_FALSE(run_->Records("2.0"));
}

// Release 2 is installed; the application then edits a file of the unzipped folder in place.
// The restore of release 1 brings back that file's earlier bytes and the other one's mode.
TEST_F(InPlaceBackups, TheRestoreBringsBackTheModeAndTheBytesChangedInPlaceAfterTheUpdate) {
  Offer("");
  ASSERT_TRUE(run_->Run().Exited(0));
  ASSERT_TRUE(run_->Records("2.0")) << run_->Log();
  ASSERT_EQ(run_->AppTree().at("zkeep.txt").mode, 0444u);
  { std::ofstream(App() / "notes.txt", std::ios::app) << "written by the application\n"; }
  XDisplay display;
  const pid_t pid =
      run_->Start({{"DISPLAY", display.Name()}, {"QT_QPA_PLATFORM", "xcb"}}, {"-restore"});
  auto window = display.WaitForWindow(pid, 20s);
  ASSERT_TRUE(window) << display.ServerState();
  ASSERT_TRUE(display.Click(*window, MiddleX(124, 50), MiddleY(110, 14)));  // Restore
  for (int i = 0; i < 400 && run_->AppTree() != release1_; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  // Close takes clicks once the restore has ended.
  std::optional<platform::ExitStatus> end;
  for (int i = 0; i < 100 && !end; ++i) {
    (void)display.Click(*window, MiddleX(182, 50), MiddleY(110, 14));
    auto waited = platform::WaitFor(pid, 200ms);
    if (waited && *waited) end = **waited;
  }
  if (!end) (void)platform::Kill(pid, platform::Signal::kKill);
  ASSERT_TRUE(end);
  EXPECT_EQ(TreeDifference(release1_, run_->AppTree()), "") << run_->Log();
  EXPECT_TRUE(run_->Records("1.0"));
}

}  // namespace
}  // namespace corvane::testing
