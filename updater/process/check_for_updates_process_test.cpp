/*
 * Runs the check-only process with scripted task threads and compares its exit code with the
 * outcome of the version check. The scripts stand for a completed check, errors and a question;
 * further cases use a maker that gives no thread and errors queued before the start.
 */
#include "updater/process/check_for_updates_process.h"

#include <gtest/gtest.h>

#include "updater/core/thread_messages.h"
#include "updater/process/process_test_support.h"

namespace brelvo {
namespace {

using namespace std::chrono_literals;
using fakes::ScriptedTasks;
using fakes::TaskScript;

TEST(CheckForUpdatesProcess, ResultFollowsTheVersionCheck) {
  struct Case {
    const char* name;
    TaskScript script;
    int want;
  };
  for (const Case& c :
       {Case{"new version", {TaskScript::kComplete}, kCheckNewVersion},
        Case{"no new version", {TaskScript::kError, ERROR_NONEWVERSION}, kCheckNoNewVersion},
        Case{"no connection", {TaskScript::kError, ERROR_NOCONNECTION}, kCheckFailed},
        Case{"a question is dropped", {TaskScript::kQuestion, 2}, kCheckFailed}}) {
    SCOPED_TRACE(c.name);
    fakes::Journal journal;
    CCheckForUpdatesProcess process(ScriptedTasks(&journal, {{TASK_CHECKVERSION, c.script}}));
    if (c.script.kind == TaskScript::kQuestion) {
      // Nobody answers the question: the check is ended from outside, as a failed one.
      ASSERT_TRUE(process.Start());
      // The dropped question leaves the process waiting, so it must still be running after this
      // time.
      EXPECT_FALSE(process.Wait(100ms));
      process.Post(WMU_ERROR, ERROR_UNKNOWN);
    } else {
      ASSERT_TRUE(process.Start());
    }
    ASSERT_TRUE(process.Wait(10s));
    EXPECT_EQ(process.ExitCode(), c.want);
    // Exactly one task thread was made, for task 1, TASK_CHECKVERSION.
    EXPECT_EQ(journal.With("made "), std::vector<std::string>{"1"});
  }
}

TEST(CheckForUpdatesProcess, LastQueuedErrorDecidesAndMissingThreadFails) {
  fakes::Journal journal;
  // StartTask gets no thread and quits, leaving the result that InitInstance set.
  CCheckForUpdatesProcess failed([](int) { return nullptr; });
  ASSERT_TRUE(failed.Start());
  ASSERT_TRUE(failed.Wait(10s));
  EXPECT_EQ(failed.ExitCode(), kCheckFailed);

  // Errors already queued behind the first are still handled; the last one sets the result.
  CCheckForUpdatesProcess queued(
      ScriptedTasks(&journal, {{TASK_CHECKVERSION, {TaskScript::kWaitForCancel}}}));
  // Posted before Start, so both errors wait in the queue: the first sets kCheckFailed and asks to
  // quit, the second then overwrites it with kCheckNoNewVersion.
  queued.Post(WMU_ERROR, ERROR_SERVER);
  queued.Post(WMU_ERROR, ERROR_NONEWVERSION);
  ASSERT_TRUE(queued.Start());
  ASSERT_TRUE(queued.Wait(10s));
  EXPECT_EQ(queued.ExitCode(), kCheckNoNewVersion);
}

}  // namespace
}  // namespace brelvo
