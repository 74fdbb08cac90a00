/*
 * A worker thread posts a numbered request to another thread, then blocks on its own queue until
 * the answer with that number arrives. The asker and the request share one atomic flag, and
 * whoever sets it first settles the matter, so a request posts at most one answer. The request's
 * destructor answers No, which turns a lost or ignored request into an ordinary reply instead of
 * an endless wait.
 */
#include "updater/core/prompt.h"

#include <utility>

#include "updater/core/message_thread.h"
#include "updater/core/thread_messages.h"

namespace brelvo {

namespace {

std::atomic<std::uint64_t> last_number{0};

// What ends a thread's wait for an answer: its loop or its task is told to end.
bool EndsTheWait(const ThreadMessage& m) {
  // A quit or thread action addressed to a window doesn't end the wait; only one posted to the
  // thread itself does.
  if (m.window != 0) return false;
  if (m.message == WM_QUIT) return true;
  return m.message == WMU_THREAD_ACTION && (m.wparam == THREAD_CANCEL || m.wparam == THREAD_FINISH);
}

}  // namespace

PromptRequest::PromptRequest(TargetId asker, std::uint64_t number, std::string app_name,
                             std::string app_path, std::shared_ptr<std::atomic<bool>> settled)
    : asker_(asker),
      number_(number),
      app_name_(std::move(app_name)),
      app_path_(std::move(app_path)),
      settled_(settled ? std::move(settled) : std::make_shared<std::atomic<bool>>()) {}

PromptRequest::~PromptRequest() { Answer(false); }

void PromptRequest::Answer(bool yes) const {
  // The exchange lets a single caller through, even when several threads answer at once. The
  // destructor's No also stops here if an answer was given before.
  if (settled_->exchange(true)) return;
  PostThreadMessage(asker_, WMU_PROMPT_ANSWER, static_cast<std::int64_t>(number_),
                    yes ? ANSWER_YES : ANSWER_NO);
}

bool PromptRequest::Open() const { return !settled_->load(); }

const PromptRequest* PromptOf(const ThreadMessage& message) {
  if (message.message != WMU_PROXY_AUTHENTICATION && message.message != WMU_CLOSE_APPLICATION) {
    return nullptr;
  }
  // The payload is a shared_ptr, so the raw pointer returned is good only while the message or
  // another copy keeps the request alive.
  const auto* request = message.Data<std::shared_ptr<const PromptRequest>>();
  return request != nullptr ? request->get() : nullptr;
}

bool AskAndWait(TargetId target, std::uint32_t message, const std::string& app_name,
                const std::string& app_path) {
  const TargetId asker = CurrentThreadTarget();
  const std::shared_ptr<MessageQueue> queue = FindThreadQueue(asker);
  if (queue == nullptr || queue->IsPumped()) return false;
  // Each request gets its own number, so a late answer to an earlier request can't be taken for
  // the answer to this one.
  const std::uint64_t number = ++last_number;
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // A post that fails drops the request at once, and with it comes the answer No.
  PostThreadMessage(
      target, message, 0, 0,
      std::make_shared<const PromptRequest>(asker, number, app_name, app_path, settled));
  std::optional<ThreadMessage> answer = queue->TakeFirst(
      [number](const ThreadMessage& m) {
        return m.window == 0 && m.message == WMU_PROMPT_ANSWER &&
               m.wparam == static_cast<std::int64_t>(number);
      },
      EndsTheWait);
  if (!answer) {
    settled->store(true);  // a window that shows the request later shows nothing
    return false;
  }
  return answer->lparam == ANSWER_YES;
}

bool PostedCloseApplicationPrompt::Run(const std::string& app_name, const std::string& app_path) {
  return AskAndWait(target_, WMU_CLOSE_APPLICATION, app_name, app_path);
}

}  // namespace brelvo
