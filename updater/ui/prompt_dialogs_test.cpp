#include "updater/ui/prompt_dialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "updater/core/prompt.h"
#include "updater/ui/authentication_dlg.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/wizard_test_support.h"
#include "updater/update/task_test_support.h"

namespace brelvo {
namespace {

using PromptTest = testing::WizardTest;

// A task's prompt that comes while a box of the window is open waits for that box: its dialog
// opens once the box has closed, never inside the box's loop, and its answer reaches the task.
TEST_F(PromptTest, APromptWaitsForTheBoxThatIsOpen) {
  Describe("");
  Open(TASK_INIT);
  Send(WMU_TASK_START, TASK_DOWNLOAD);
  testing::MessageCollector task;  // the asker
  bool box_open = false;
  bool box_seen = false;
  auto box = testing::OnNextModal<CConfirmationDlg>([&](CConfirmationDlg& d) {
    box_open = box_seen = true;
    ASSERT_TRUE(
        PostWindowMessage(sheet_->WindowId(), WMU_PROXY_AUTHENTICATION, 0, 0,
                          std::make_shared<const PromptRequest>(task.ThreadId(), 7, "", "")));
    QTest::qWait(200);  // the box's loop runs on; the prompt must not open in it
    box_open = false;
    QTest::mouseClick(d.Button(kIdNoButton), Qt::LeftButton);
  });
  int prompts = 0;
  bool opened_inside_box = false;
  auto prompt = testing::OnNextModal<CAuthenticationDlg>([&](CAuthenticationDlg& d) {
    ++prompts;
    opened_inside_box = box_open;
    QTest::mouseClick(d.Button(kIdAuthCancelButton), Qt::LeftButton);
  });
  Send(WMU_QUESTION, QUESTION_DELETEFILE, 0, std::string("/opt/till/old.dll"));
  ASSERT_TRUE(box_seen);
  ASSERT_TRUE(testing::WaitUntil([&] { return prompts == 1; })) << "the prompt was never shown";
  EXPECT_FALSE(opened_inside_box);
  auto answer = task.WaitFor(WMU_PROMPT_ANSWER);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->wparam, 7);
  EXPECT_EQ(answer->lparam, ANSWER_NO) << "Cancel";
  EXPECT_EQ(Posted(), (testing::Posts{{WMU_QUESTION_ANSWER, QUESTION_DELETEFILE, ANSWER_NO}}))
      << "only the box's answer goes to the process";
}

TEST_F(PromptTest, APromptWhoseAskerNoLongerWaitsShowsNothing) {
  Describe("");
  Open(TASK_INIT);
  testing::MessageCollector task;
  auto settled = std::make_shared<std::atomic<bool>>(true);  // the asker has stopped waiting
  auto no_box = testing::OnNextModal<QDialog>([](QDialog& d) {
    ADD_FAILURE() << "a box opened: " << d.windowTitle().toStdString();
    d.reject();
  });
  Send(
      WMU_CLOSE_APPLICATION, 0, 0,
      std::make_shared<const PromptRequest>(task.ThreadId(), 8, "Till", "/opt/till/till", settled));
  QTest::qWait(100);
  EXPECT_TRUE(task.Of(WMU_PROMPT_ANSWER).empty());
}

}  // namespace
}  // namespace brelvo
