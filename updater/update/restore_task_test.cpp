#include "updater/update/restore_task.h"

#include <gtest/gtest.h>

#include "platform/env_test_support.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/prompt.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_info.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

class RestoreTaskTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // The application: a copy of sleep named like the configured LOCATION.
    app_ = dir_ / "app" / ("shopapp" + std::to_string(getpid()));
    fs::copy_file("/bin/sleep", app_);
    Write(dir_ / "updater.ini",
          "[APPLICATION]\r\nNAME=Shop\r\nLOCATION=" + app_.string() + "\r\nVERSION=2.0\r\n");
    CSettings::GetInstance().ReadSettingsFile((dir_ / "updater.ini").string());
    Write(dir_ / "saved/main.bin", "release 1");
    Write(dir_ / "app/main.bin", "release 2");
    Write(dir_ / "app/added.bin", "new in 2");
    Write(dir_ / "restoreinfo.xml",
          "<RESTOREINFO version=\"1.0\"><SECTIONS /><ACTIONS>"
          "<ACTION type=\"copy\" old=\"" +
              (dir_ / "saved/main.bin").string() + "\" new=\"" + (dir_ / "app/main.bin").string() +
              "\" />"
              "<ACTION type=\"delete\" location=\"" +
              (dir_ / "app/added.bin").string() +
              "\" />"
              "</ACTIONS></RESTOREINFO>");
    ASSERT_TRUE(CRestoreInfo::GetInstance().Read((dir_ / "restoreinfo.xml").string()));
  }
  // Runs a restore for `dialog` until it has completed and ended.
  void RestoreToItsEnd(MessageCollector& dialog) {
    CRestore restore(*registry_);
    restore.Post(WMU_SET_OWNER, static_cast<std::int64_t>(dialog.WindowId()));
    restore.Post(WMU_THREAD_ACTION, THREAD_START);
    ASSERT_TRUE(restore.Start());
    ASSERT_TRUE(dialog.WaitFor(WMU_TASK_COMPLETE));
    EXPECT_TRUE(restore.Wait(10s));
  }
  fs::path app_;
};

TEST_F(RestoreTaskTest, RestoresTheEarlierReleaseAndReportsToItsWindow) {
  MessageCollector dialog(/*with_window=*/true);
  CRestore restore(*registry_);
  restore.Post(WMU_SET_OWNER, static_cast<std::int64_t>(dialog.WindowId()));
  restore.Post(WMU_THREAD_ACTION, THREAD_START);
  ASSERT_TRUE(restore.Start());
  auto done = dialog.WaitFor(WMU_TASK_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->to_window);
  EXPECT_EQ(done->wparam, TASK_RESTORE_COMPLETE);
  EXPECT_EQ(dialog.Of(WMU_TOTAL_PROGRESS).back().wparam, 100);
  EXPECT_TRUE(restore.Wait(10s));
  EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 1");
  EXPECT_FALSE(fs::exists(dir_ / "app/added.bin"));
  EXPECT_EQ(Read(dir_ / "saved/main.bin"), "release 1")
      << "copied, not moved: it may be restored again";
  // The dialog records the earlier version on the completion: the files are on the disk by then.
  EXPECT_FALSE(platform::ReplacementsAwaitSync());
}

TEST_F(RestoreTaskTest, ApplicationThatStaysOpenIsReportedAndNothingIsRestored) {
  for (bool let_close : {false, true}) {
    platform::SpawnOptions opts;
    opts.program = app_.string();
    opts.args = {"30"};
    auto running = platform::Spawn(opts);
    ASSERT_TRUE(running.has_value());
    ASSERT_TRUE(testing::MessageCollector::WaitForCondition(
        [&] { return CFunctions::GetInstance().IsApplicationRunning(app_.string()); }));
    // RUNMODE is "full" by default: the restore asks its dialog, which answers as the test says.
    MessageCollector dialog(/*with_window=*/true);
    dialog.SetReaction([let_close](const ThreadMessage& m) {
      if (const PromptRequest* request = PromptOf(m)) request->Answer(let_close);
    });
    CRestore restore(*registry_);
    restore.Post(WMU_SET_OWNER, static_cast<std::int64_t>(dialog.WindowId()));
    restore.Post(WMU_THREAD_ACTION, THREAD_START);
    ASSERT_TRUE(restore.Start());
    EXPECT_TRUE(restore.Wait(20s));
    EXPECT_EQ(dialog.Of(WMU_CLOSE_APPLICATION).size(), 1u);
    platform::Kill(running->pid, platform::Signal::kKill);
    platform::Wait(running->pid);
    if (!let_close) {
      auto error = dialog.WaitFor(WMU_ERROR);
      ASSERT_TRUE(error) << "the dialog learns that nothing was restored";
      EXPECT_EQ(error->wparam, ERROR_CLOSEAPP);
      EXPECT_EQ(error->text, "Shop");
      EXPECT_TRUE(dialog.Of(WMU_TASK_COMPLETE).empty());
      EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 2");
    } else {
      EXPECT_TRUE(dialog.WaitFor(WMU_TASK_COMPLETE));
      EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 1");
    }
  }
}

// A saved copy that is gone: the restore changes nothing (the file it would delete stays too),
// names the path it cannot put back and completes, so that the dialog records nothing; once the
// saved copy is back, the restore works.
TEST_F(RestoreTaskTest, MissingSavedCopyRestoresNothing) {
  const fs::path saved = dir_ / "saved/main.bin";
  fs::remove(saved);
  for (bool back : {false, true}) {
    SCOPED_TRACE(back ? "saved copy back" : "saved copy gone");
    if (back) Write(saved, "release 1");
    MessageCollector dialog(/*with_window=*/true);
    ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
    const auto errors = dialog.Of(WMU_ERROR);
    if (back) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 1");
      EXPECT_FALSE(fs::exists(dir_ / "app/added.bin"));
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].wparam, ERROR_COPYFILE);
    EXPECT_EQ(errors[0].text, (dir_ / "app/main.bin").string());
    EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 2");
    EXPECT_TRUE(fs::exists(dir_ / "app/added.bin"));
  }
}

// A restore that cannot make what it put back durable must not let its dialog record the earlier
// release: the failure is logged and named (the application's location) before the completion,
// which the dialog then takes as "nothing restored". A flush of the files copied back fails, or,
// in a restore that only removes files, the flush of the folder they were removed from.
TEST_F(RestoreTaskTest, FlushThatFailsIsReportedBeforeTheCompletion) {
  struct Case {
    const char* name;
    const char* failing_call;
    bool only_deletes;
  };
  for (const Case& c :
       {Case{"copies and removals", "syncfs", false}, Case{"removals only", "fsync", true}}) {
    SCOPED_TRACE(c.name);
    Write(dir_ / "app/main.bin", "release 2");
    Write(dir_ / "app/added.bin", "new in 2");
    if (c.only_deletes) {
      Write(dir_ / "restoreinfo.xml",
            "<RESTOREINFO version=\"1.0\"><ACTIONS>"
            "<ACTION type=\"delete\" location=\"" +
                (dir_ / "app/added.bin").string() + "\" /></ACTIONS></RESTOREINFO>");
      ASSERT_TRUE(CRestoreInfo::GetInstance().Read((dir_ / "restoreinfo.xml").string()));
    }
    platform::EnvGuard fault;
    fault.Set("CORVANE_FAULT_ROOTS", (dir_ / "app").string());
    fault.Set("CORVANE_FAULT_CALL", c.failing_call);
    fault.Set("CORVANE_FAULT_AT", "1");
    fault.Set("CORVANE_FAULT_ERROR", "EIO");
    platform::ReloadFaultInjectionForTests();

    MessageCollector dialog(/*with_window=*/true);
    ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
    std::vector<std::uint32_t> order;
    std::vector<std::string> errors;
    for (const auto& m : dialog.All()) {
      if (m.message == WMU_ERROR || m.message == WMU_TASK_COMPLETE) order.push_back(m.message);
      if (m.message == WMU_ERROR && m.wparam == ERROR_COPYFILE) errors.push_back(m.text);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{WMU_ERROR, WMU_TASK_COMPLETE}))
        << "the failure comes before the completion, so nothing is recorded as restored";
    EXPECT_EQ(errors, std::vector<std::string>{app_.string()});
    EXPECT_NE(LogText().find("CANNOT PUT THE RESTORED FILES ON THE DISK"), std::string::npos);
  }
  platform::ReloadFaultInjectionForTests();  // the variables are gone again
}

}  // namespace
}  // namespace brelvo
