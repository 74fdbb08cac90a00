// A cancel while the installation waits for a program that never ends: no rollback runs beside
// the program; the run ends, leaving the installation journal, and the next start, once the
// program is gone, brings back release 1. The wizard runs on an X display of its own with the
// autopilot pressing its buttons; the test presses Escape as a user would.
#include <gmock/gmock.h>
#include <signal.h>

#include <thread>

#include "tests/updater_runs/runs_fixture.h"
#include "tests/x_display.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

bool Runs(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

TEST_F(UpdaterRuns, CancelBesideAProgramThatNeverEndsLeavesTheRollbackToTheNextStart) {
  const fs::path marker = Dir() / "program.pid";
  const fs::path program =
      WriteProgram("never-ends", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 600\n");
  Offer(Release2() + RunAndWait(program, marker.string()));
  Serve();
  WriteSettings("full");
  XDisplay display;
  folder_->SetEnv("DISPLAY", display.Name());
  folder_->SetEnv("QT_QPA_PLATFORM", "xcb");
  folder_->SetEnv("BRELVO_AUTOPILOT", (Dir() / "pictures").string());
  folder_->SetEnv("BRELVO_STEP_END_WAIT_MS", "500");
  const auto release_1 = ReadTree(App());

  const pid_t updater = folder_->Start({}, "update/Brelvo");
  pid_t waiting = 0;
  for (int i = 0; i < 6000 && waiting <= 0; ++i) {
    std::ifstream(marker) >> waiting;
    if (waiting <= 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(waiting, 0) << "the installation never reached its program: " << Log();
  auto wizard = display.WaitForWindow(updater, 20s);
  ASSERT_TRUE(wizard.has_value());
  // Escape asks whether to stop; the autopilot answers Yes.
  std::optional<platform::ExitStatus> end;
  for (int i = 0; i < 20 && !end; ++i) {
    (void)display.Key(*wizard, "Escape");
    end = folder_->WaitEnd(updater, 2s);
  }
  ASSERT_TRUE(end.has_value()) << "the run did not end: " << Log();
  EXPECT_TRUE(end->Exited(0));
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("cancel update process"));
  EXPECT_THAT(log, HasSubstr("CInstallFiles still running"));
  EXPECT_THAT(log, HasSubstr("no rollback beside it"));
  EXPECT_THAT(log, Not(HasSubstr("CRollback")));
  EXPECT_TRUE(Runs(waiting)) << "the program still runs";
  EXPECT_EQ(Bytes(App() / "data.txt"), "release 2\n") << "nothing was rolled back beside it";
  EXPECT_TRUE(fs::exists(Journal()));

  platform::Kill(waiting, platform::Signal::kKill);
  for (int i = 0; i < 1000 && Runs(waiting); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(Runs(waiting));
  Offer("");
  WriteSettings("hidden");
  Ran r = Brelvo();
  EXPECT_TRUE(r.status.Exited(0));
  log = Log();
  EXPECT_THAT(log, HasSubstr("INTERRUPTED INSTALLATION ROLLED BACK"));
  EXPECT_EQ(ReadTree(App()), release_1) << "byte for byte";
  EXPECT_FALSE(fs::exists(Journal()));
}

}  // namespace
}  // namespace corvane::testing
