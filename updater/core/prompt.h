// The dialogs that a worker thread asks for while it waits (a proxy's demand for credentials, the
// close-application dialog of run mode "full"): a posted request that the window showing answers
// with a posted WMU_PROMPT_ANSWER to the asking thread, which takes nothing else meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "updater/core/functions.h"
#include "updater/core/message_queue.h"

namespace brelvo {

// What travels with WMU_PROXY_AUTHENTICATION and WMU_CLOSE_APPLICATION: who asks, the request's
// number, the application to close (empty for the credentials). Whoever handles it answers it
// once; a request that nobody answers (its target has gone, there is no window to pass it to, or
// the window doesn't show it) answers No when its last copy goes, so its asker never waits for a
// window that will not come.
class PromptRequest {
 public:
  // `settled` is shared with the asker, which sets it when it stops waiting.
  PromptRequest(TargetId asker, std::uint64_t number, std::string app_name, std::string app_path,
                std::shared_ptr<std::atomic<bool>> settled = std::make_shared<std::atomic<bool>>());
  ~PromptRequest();

  // Posts the answer to the asker: yes after OK (the credentials are then in CSettings) or once
  // the application has gone; no after Cancel. Only the first answer counts.
  void Answer(bool yes) const;
  // Whether the asker still waits: no answer yet, and it has not stopped waiting.
  bool Open() const;

  std::uint64_t Number() const { return number_; }
  const std::string& AppName() const { return app_name_; }
  const std::string& AppPath() const { return app_path_; }

  PromptRequest(const PromptRequest&) = delete;
  PromptRequest& operator=(const PromptRequest&) = delete;

 private:
  TargetId asker_;
  std::uint64_t number_;
  std::string app_name_;
  std::string app_path_;
  std::shared_ptr<std::atomic<bool>> settled_;  // set by the first answer or by the asker
};

// The request of a WMU_PROXY_AUTHENTICATION or WMU_CLOSE_APPLICATION message; null for another.
const PromptRequest* PromptOf(const ThreadMessage& message);

// Posts `message` (WMU_PROXY_AUTHENTICATION or WMU_CLOSE_APPLICATION) with a new request of the
// calling message thread to `target`, and waits for the answer on that thread's own queue; true
// for yes. Messages other than the answer stay queued, in order, for the thread's loop. The wait
// ends with no, the request no longer open, when the thread is told to end meanwhile (WM_QUIT,
// or a thread action THREAD_CANCEL or THREAD_FINISH: these stay queued and end the thread as
// usual). No at once, without asking, on a thread that runs no loop of its own (none, or one
// pumped by an outside event loop, whose windows would answer on that very thread).
bool AskAndWait(TargetId target, std::uint32_t message, const std::string& app_name = "",
                const std::string& app_path = "");

// The close-application dialog asked of `target` (a task's owner) through WMU_CLOSE_APPLICATION.
class PostedCloseApplicationPrompt : public CloseApplicationPrompt {
 public:
  explicit PostedCloseApplicationPrompt(TargetId target) : target_(target) {}
  bool Run(const std::string& app_name, const std::string& app_path) override;

 private:
  TargetId target_;
};

}  // namespace brelvo
