/*
 * Carries an update through without showing anything, by answering the process's messages in place
 * of a user. Open posts the first task start to the window itself; from then on completed tasks,
 * errors, questions and prompts arrive in OnWindowMessage, and the answers go back to the process
 * as posted messages. The waits between steps are sleeps on the handling thread, so further
 * messages are not handled until they end.
 */
#include "updater/process/mode_hidden.h"

#include <thread>

#include "platform/env_duration.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/prompt.h"
#include "updater/core/thread_messages.h"

namespace brelvo {

CModeHidden::CModeHidden(const RunModeContext& context, std::chrono::milliseconds completion_wait,
                         std::chrono::milliseconds download_wait)
    : process_(context.process),
      task_at_creation_(context.task),
      current_task_(context.task),
      completion_wait_(completion_wait),
      download_wait_(download_wait) {}

bool CModeHidden::Open() {
  // Posted, not called directly, so the first task takes the same path through OnWindowMessage as
  // later ones.
  return PostWindowMessage(WindowId(), WMU_TASK_START, task_at_creation_, 0);
}

void CModeHidden::OnWindowMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_TASK_START:
      OnTaskStart(static_cast<int>(m.wparam));
      break;
    case WMU_TASK_COMPLETE:
      OnTaskComplete(static_cast<int>(m.wparam));
      break;
    case WMU_ERROR:
      OnError(static_cast<int>(m.wparam));
      break;
    case WMU_REGISTER_WARNING:
      PostThreadMessage(process_, WMU_REGISTER_WARNING_ANSWER, 0, 0);
      break;
    case WMU_QUESTION:
      OnQuestion(m);
      break;
    case WMU_PROXY_AUTHENTICATION:
    case WMU_CLOSE_APPLICATION:
      OnPrompt(m);
      break;
    default:
      break;  // progress, status and notifier texts: nothing is shown
  }
}

void CModeHidden::OnTaskStart(int task) {
  current_task_ = task;
  // These tasks wait for a user to read, accept or choose. Here they are reported complete at
  // once, or the process would wait forever.
  if (task == TASK_HTMLMESSAGE || task == TASK_LICENSE || task == TASK_SELECTUPDATE) {
    PostThreadMessage(process_, WMU_TASK_COMPLETE, task, 0);
  }
}

void CModeHidden::OnTaskComplete(int task) {
  std::this_thread::sleep_for(completion_wait_);
  switch (task) {
    case TASK_HTMLMESSAGE:
    case TASK_LICENSE:
    case TASK_SELECTUPDATE:
      break;  // the process goes on by itself
    case TASK_DOWNLOAD:
      // Comes on top of the completion wait above, so a download pauses for the sum of both.
      std::this_thread::sleep_for(download_wait_);
      PostAction(THREAD_STARTNEXTTASK);
      break;
    // Installation and rollback are both last steps, so they lead to the finish and not to a next
    // task.
    case TASK_INSTALL:
    case TASK_ROLLBACK:
      PostAction(THREAD_FINISH);
      break;
    default:
      PostAction(THREAD_STARTNEXTTASK);
      break;
  }
}

void CModeHidden::OnError(int code) {
  // Having no newer version is a normal end with nothing to undo; other errors start the rollback.
  if (code == ERROR_NONEWVERSION) {
    PostAction(THREAD_FINISH);
  } else {
    PostAction(THREAD_STARTTASK, TASK_ROLLBACK);
  }
}

void CModeHidden::OnQuestion(const ThreadMessage& m) {
  const std::int64_t id = m.wparam;
  if (id == QUESTION_CLOSEAPPLICATION) {
    // The pacer picks both the answer and the pause before it from the question's text.
    const CloseQuestionPacer::Answer answer = close_pacer_.Next(m.Text());
    std::this_thread::sleep_for(answer.wait);
    PostThreadMessage(process_, WMU_QUESTION_ANSWER, id, answer.yes ? ANSWER_YES : ANSWER_NO);
    return;
  }
  // Deleting and registering files are agreed to. An unknown question gets its own id back as the
  // answer, so the process is not left without one.
  const bool known = id == QUESTION_DELETEFILE || id == QUESTION_REGISTERFILE;
  PostThreadMessage(process_, WMU_QUESTION_ANSWER, id, known ? ANSWER_YES : id);
}

void CModeHidden::OnPrompt(const ThreadMessage& m) const {
  const PromptRequest* request = PromptOf(m);
  // A message without a request, or one whose request is no longer open, gets no answer.
  if (request == nullptr || !request->Open()) return;
  if (m.message == WMU_CLOSE_APPLICATION) {
    request->Answer(CFunctions::GetInstance().CloseApplication(request->AppName(),
                                                               request->AppPath(), nullptr));
  } else {
    // Nobody can enter proxy credentials here, so the prompt is declined.
    request->Answer(false);
  }
}

void CModeHidden::PostAction(int action, int task) const {
  PostThreadMessage(process_, WMU_THREAD_ACTION, action, task);
}

// One environment variable governs both waits, with zero as the lower bound for each.
std::pair<std::chrono::milliseconds, std::chrono::milliseconds> HiddenModeWaits() {
  constexpr const char* kVariable = "BRELVO_HIDDEN_WAIT_MS";
  constexpr std::chrono::milliseconds kLeast{0};
  return {platform::ShortenedByEnv(kVariable, CModeHidden::kCompletionWait, kLeast),
          platform::ShortenedByEnv(kVariable, CModeHidden::kDownloadWait, kLeast)};
}

RunModeWindowFactory HiddenModeWindow(std::chrono::milliseconds completion_wait,
                                      std::chrono::milliseconds download_wait) {
  // The waits are captured by value, so the factory can be called long after this function has
  // returned.
  return [completion_wait, download_wait](const RunModeContext& context) {
    return std::make_unique<CModeHidden>(context, completion_wait, download_wait);
  };
}

}  // namespace brelvo
