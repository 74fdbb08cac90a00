/*
 * Checks the version table, the finding and ending of real processes, and the expansion of
 * credential markers. The fixture copies sleep under a name of its own, Start launches it and
 * waits until FindProcess sees it, and AllEnded reaps what has ended. CFunctions, CSettings and
 * CRunState are single shared instances, so each test sets the mode or flag that it depends on.
 */
#include "updater/core/process_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "updater/core/functions.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

TEST(WindowsVersion, CodesAndNames) {
  struct Case {
    int platform_id, major, minor;
    const char* sp;
    int code;
    const char* name;
  };
  for (const Case& c :
       {Case{1, 4, 0, "", 1, "Windows 95"}, Case{1, 4, 0, " C", 257, "Windows 95 OSR2"},
        Case{1, 4, 10, " A", 258, "Windows 98 SE"}, Case{1, 4, 90, "", 3, "Windows Me"},
        Case{2, 3, 51, "", 4, "Windows NT 3"}, Case{2, 4, 0, "", 5, "Windows NT 4"},
        Case{2, 5, 1, "", 7, "Windows XP"}, Case{2, 6, 0, "", 10, "Windows Server 2008"},
        Case{2, 6, 2, "", 12, "Windows 8"}, Case{2, 10, 0, "", -1, "<unknown>"}}) {
    // A fresh string for each case, so a name left by the case before cannot make this one pass.
    std::string name;
    EXPECT_EQ(WindowsVersionCode(c.platform_id, c.major, c.minor, c.sp, name), c.code) << c.name;
    EXPECT_EQ(name, c.name);
  }
  std::string name;
  int platform_id = 0;
  EXPECT_EQ(GetWindowsVersionName(name, platform_id), kWindows8);
  EXPECT_EQ(platform_id, 2);
}

// A copy of sleep under a mixed-case name, as an application that the updater must close.
class ApplicationProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("app_proc_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The process id in the name keeps test runs going on at the same time from finding or ending
    // each other's copies.
    name_ = "ShopApp" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", dir_ / name_);
  }
  void TearDown() override {
    // Only copies not yet reaped are still listed. The blocking wait after the kill leaves no
    // zombie behind.
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void Start() {
    platform::SpawnOptions opts;
    opts.program = (dir_ / name_).string();
    // Sleep ends by itself after 30 seconds, which bounds the life of a copy that nobody kills.
    opts.args = {"30"};
    auto child = platform::Spawn(opts);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(child.has_value());
    pids_.push_back(child->pid);
    // The new program may not show under its name right after the spawn. 200 tries of 5 ms wait
    // about a second at most, and running out of tries is not reported here.
    for (int i = 0; i < 200 && !FindProcess(name_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Reaps every started copy that has ended; true when all have.
  bool AllEnded() {
    for (int i = 0; i < 200; ++i) {
      // With WNOHANG, waitpid gives 0 while the child runs and its pid once it is reaped. Dropping
      // reaped pids matters: the system may reuse the number, and TearDown would then kill a
      // stranger.
      std::erase_if(pids_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; });
      if (pids_.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  fs::path dir_;
  std::string name_;
  std::vector<pid_t> pids_;
};

TEST_F(ApplicationProcessTest, FoundByWholeNameIgnoringCaseAndEnded) {
  // Two copies, so that ending by name is shown to reach every match and not just the first.
  Start();
  Start();
  std::string lower = name_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(FindProcess(lower));
  EXPECT_TRUE(FindProcessNT(lower));
  // Cutting four characters from "shopapp123" leaves "app123", the tail of a running name.
  EXPECT_FALSE(FindProcessNT(lower.substr(4))) << "a part of the name is no match";
  EXPECT_TRUE(CFunctions::GetInstance().IsApplicationRunning("D:\\Shop\\" + name_));

  // Cleared first because the flag is shared and another test may have set it.
  CRunState::GetInstance().SetApplicationClosed(false);
  EXPECT_TRUE(TerminateApplication("nothing-runs-by-this-name", true));
  EXPECT_FALSE(CRunState::GetInstance().GetApplicationClosed());

  EXPECT_FALSE(TerminateApplication(lower, /*terminate=*/true));
  EXPECT_TRUE(CRunState::GetInstance().GetApplicationClosed());
  EXPECT_TRUE(AllEnded());
  EXPECT_FALSE(FindProcess(lower));
  // The expected name is worked out separately, from the link to this test's own executable.
  EXPECT_EQ(GetProcessModuleName(getpid()), [] {
    std::string n = fs::read_symlink("/proc/self/exe").filename().string();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n;
  }());
  // 1 << 30 is far above the highest process id that Linux hands out, so no such process exists.
  EXPECT_EQ(GetProcessModuleName(1 << 30), "");
}

// Stands in for the dialog: gives a fixed answer and records what it was asked about.
class ScriptedPrompt : public CloseApplicationPrompt {
 public:
  explicit ScriptedPrompt(bool answer) : answer_(answer) {}
  bool Run(const std::string& app_name, const std::string& app_path) override {
    asked = app_name + "|" + app_path;
    return answer_;
  }
  std::string asked;

 private:
  bool answer_;
};

TEST_F(ApplicationProcessTest, CloseApplicationByRunMode) {
  CFunctions& f = CFunctions::GetInstance();
  const std::string path = "D:\\Shop\\" + name_;
  EXPECT_TRUE(f.CloseApplication("Shop", path, nullptr)) << "nothing runs";

  Start();
  ScriptedPrompt cancel(false);
  CSettings::GetInstance().ParseCommandLine("-mode full");
  EXPECT_FALSE(f.CloseApplication("Shop", path, &cancel));
  EXPECT_EQ(cancel.asked, "Shop|" + path);
  EXPECT_TRUE(FindProcess(name_)) << "the dialog decides, nothing is ended here";

  CSettings::GetInstance().ParseCommandLine("-mode silent");
  // True although this prompt would answer false: in silent mode the result does not come from the
  // prompt.
  EXPECT_TRUE(f.CloseApplication("Shop", path, &cancel));
  EXPECT_TRUE(AllEnded());
}

TEST_F(ApplicationProcessTest, CloseApplicationReportsFalseWhileItStillRuns) {
  // A watchdog that starts the application again at once, as some installations have.
  platform::SpawnOptions opts;
  opts.program = "/bin/sh";
  opts.args = {"-c", "while :; do \"" + (dir_ / name_).string() + "\" 30; done"};
  // The shell and the copies it starts share a group of their own, so one group kill below reaches
  // them all.
  opts.new_group = true;
  auto watchdog = platform::Spawn(opts);
  ASSERT_TRUE(watchdog.has_value());
  for (int i = 0; i < 200 && !FindProcess(name_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CSettings::GetInstance().ParseCommandLine("-mode hidden");
  // Shortens the wait to keep the test quick. The instance is shared, so the default is put back
  // below; EXPECT, unlike ASSERT, lets that clean-up run after a failure.
  CFunctions::GetInstance().SetCloseWait(std::chrono::milliseconds(200));
  EXPECT_FALSE(CFunctions::GetInstance().CloseApplication("Shop", "/opt/shop/" + name_, nullptr));
  CFunctions::GetInstance().SetCloseWait(CFunctions::kCloseWait);
  platform::KillGroup(watchdog->pid, platform::Signal::kKill);
  platform::Wait(watchdog->pid);
}

TEST(ExpandCredentials, MarkersInOrderAndOnce) {
  CSettings::GetInstance().ParseCommandLine(
      "-ftpusername fu%ftppassword% -ftppassword fp%ftppassword% -httpusername hu "
      "-httppassword hp");
  // The user name goes in first, so the password marker inside it is expanded by the later
  // password step. The password's own marker stays, since inserted text is not searched again for
  // the same marker. The upper-case marker matches nothing.
  EXPECT_EQ(CFunctions::GetInstance().ExpandCredentials(
                "ftp://%ftpusername%:%ftppassword%@h/%httpusername%/%httppassword%/%FTPUSERNAME%"),
            "ftp://fufp%ftppassword%:fp%ftppassword%@h/hu/hp/%FTPUSERNAME%");
}

}  // namespace
}  // namespace brelvo
