// Two Brelvos for one application folder from two login sessions: the named mutex of each session
// lets both start, the folder's lock lets one install while the other ends at once.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "tests/updater_runs/runs_fixture.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST_F(UpdaterRuns, ASecondUpdaterOfAnotherSessionForTheSameFolderEndsAtOnce) {
  // The first updater's installation waits in a program until the test writes a line (a write
  // that finds no reader fails instead of ending the test).
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path pipe = Dir() / "go-on";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path waiter =
      WriteProgram("wait-for-a-line", "#!/bin/bash\nread -t 60 line <> \"$1\"\n");
  Offer(Release2() + RunAndWait(waiter, pipe.string()));
  Serve();
  WriteSettings("hidden");

  const pid_t first = folder_->Start({}, "update/Brelvo");
  int go_on = -1;
  for (int i = 0; i < 6000 && go_on < 0; ++i) {
    go_on = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (go_on < 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(go_on, 0) << "the installation never reached its program: " << Log();
  // The log writes behind: the line of the step comes shortly after the step.
  const std::string installing = "CInstallFiles::PerformAction => run";
  for (int i = 0; i < 500 && Log().find(installing) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_THAT(Log(), HasSubstr(installing));

  // The second, of another login session, for the same folder and settings.
  Ran second =
      folder_->Run({"XDG_SESSION_ID=" + session_ + "-other", (Update() / "Brelvo").string()}, 20s,
                   "/usr/bin/env");
  EXPECT_TRUE(second.status.Exited(0)) << second.err;
  EXPECT_THAT(Log(), HasSubstr(installing)) << "the first one's log is not replaced";

  EXPECT_EQ(::write(go_on, "\n", 1), 1);
  ::close(go_on);
  auto end = folder_->WaitEnd(first, 60s);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->Exited(0));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("TASK_INSTALL DONE"));
  EXPECT_EQ(log.find("UPDATER INFO"), log.rfind("UPDATER INFO")) << "one run wrote the log";
  EXPECT_EQ(Bytes(App() / "data.txt"), "release 2\n");
  EXPECT_EQ(Bytes(App() / "added.txt"), "added by release 2\n");
}

}  // namespace
}  // namespace corvane::testing
