// The check-only process of "-checkforupdates": a reduced update process that runs only the
// version check, shows nothing, writes nothing, and answers through its exit code.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "updater/core/message_thread.h"
#include "updater/process/task_maker.h"
#include "updater/process/task_threads.h"

namespace brelvo {

// Exit codes of the check-only process (and of the program in that mode; -1 reaches a POSIX
// parent as 255).
inline constexpr int kCheckNewVersion = 1;
inline constexpr int kCheckNoNewVersion = 2;
inline constexpr int kCheckFailed = -1;

class CCheckForUpdatesProcess : public MessageThread {
 public:
  static constexpr int kWaitRounds = 59;
  static constexpr std::chrono::milliseconds kWaitRound{1000};

  explicit CCheckForUpdatesProcess(TaskThreadMaker make_task);
  ~CCheckForUpdatesProcess() override;

  int GetResult() const { return result_; }

 protected:
  bool InitInstance() override;
  void OnMessage(const ThreadMessage& message) override;
  // Ends the check thread, clears the run's model; the result.
  int ExitInstance() override;

 private:
  void OnTaskComplete(int task);
  void OnThreadMessage(std::int64_t action, std::int64_t lparam);
  void OnError(int code);
  void StartTask(int task);

  TaskThreadMaker make_task_;
  TaskThreads tasks_;
  int current_task_ = 0;
  int result_ = kCheckFailed;
};

}  // namespace brelvo
