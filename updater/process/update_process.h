// The update process: the thread that runs one update. It steps through the tasks one at a time,
// starts the thread of each task that has one, makes and replaces the window of the run mode,
// forwards what the tasks report to that window and the window's answers back to the tasks, runs
// the update description's events around the tasks, turns a cancel into an end or a roll-back,
// and does the finish work when it ends. Every handler runs on the process's own thread (its own
// loop, or the GUI thread that pumps it), in the order the messages arrive.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "updater/core/dialogs.h"
#include "updater/core/message_thread.h"
#include "updater/core/run_mode_window.h"
#include "updater/core/service_control.h"
#include "updater/process/task_maker.h"
#include "updater/process/task_threads.h"

namespace brelvo {

class CUpdateProcess : public MessageThread {
 public:
  // How long the process waits for a task thread after its completion message: up to kWaitRounds
  // rounds of kWaitRound each, then the thread is no longer waited for (it is joined at the end).
  static constexpr int kWaitRounds = 59;
  static constexpr std::chrono::milliseconds kWaitRound{1000};

  // `registry` (not owned): where the recovery of a cut-off installation puts registry values
  // back. `windows`: the makers of the windows that this run can show (a mode without one can't
  // be switched to). `dialogs` (not owned; null: none is shown): the dialogs that the process
  // shows on its own thread (event actions, the about box, the restart's note).
  CUpdateProcess(platform::RegistryStore& registry, TaskThreadMaker make_task,
                 RunModeWindows windows = {}, UpdaterDialogs* dialogs = nullptr);
  // Joins every task thread that still runs. Destroy it on a thread other than its own loop's,
  // after its loop has ended.
  ~CUpdateProcess() override;

  // Shortens the round of the wait above (tests).
  void SetWaitRound(std::chrono::milliseconds round) { wait_round_ = round; }
  // The services that the stopservice action stops (not owned; the system's by default).
  void SetServiceManager(ServiceManager* services) { services_ = services; }

  // State, for the owner and tests; read only on the process's thread or after it ended.
  int GetCurrentTask() const { return current_task_; }
  const std::string& GetRunMode() const { return run_mode_; }
  bool GetInstallDone() const { return install_done_; }
  bool GetCancelled() const { return cancelled_; }
  bool GetFinishRequested() const { return finish_requested_; }

 protected:
  bool InitInstance() override;
  void OnMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  // The last message posted to the window with the remember flag.
  struct LastMessage {
    std::uint32_t message = 0;
    std::int64_t wparam = 0;
    std::int64_t lparam = 0;
    std::any data;
  };

  void OnThreadMessage(std::int64_t action, std::int64_t lparam);
  void OnTaskComplete(const ThreadMessage& message);
  void OnError(const ThreadMessage& message);
  void OnQuestion(const ThreadMessage& message);
  void OnQuestionAnswer(const ThreadMessage& message);
  void OnRegisterWarning(const ThreadMessage& message);
  void OnRegisterWarningAnswer(const ThreadMessage& message);
  void OnChangeMode(const ThreadMessage& message);
  void OnAbout();

  void StartTask(int task);
  // The four starters; false when the thread could not be made or started.
  bool StartCheckVersionTask();
  bool StartDownloadTask();
  bool StartInstallTask();
  bool StartRollbackTask();
  bool StartTaskThread(int task);
  // Cancels a task thread that still runs (one that reported an error and waits) and waits for
  // its end.
  void EndWaitingTask();
  // Waits, within the task bound of GetThreadEndWaits(), for the task thread to end; one that
  // still runs is logged (with `where`, the class and method) and left to the end of the run.
  // True when it ended without leaving a thread of its own running; when the installation did not
  // (a step that outlived its bound), no rollback starts in this run (step_left_running_).
  bool WaitForTaskEnd(std::string_view where);
  // A page step (HTML message, licence, select update): shown when the description has
  // something for it, else completed at once.
  void StartPageTask(int task, bool has_content, int before_event);

  void PostToUserInterface(std::uint32_t message, std::int64_t wparam, std::int64_t lparam,
                           std::any data, bool remember);
  // True when the window of `mode` replaced the current one; when it cannot be made or opened,
  // the current window stays.
  bool ChangeUserInterface(const std::string& mode);
  void DestroyUserInterface();
  bool CheckSelectedSections();

  // Runs the actions of the event (an EVENT_* number).
  void HandleEvent(int event);
  void FinishUpdate();
  // Starts the application again when this run closed it and it does not run (the restart of
  // the finish work; also after a rollback, so that a failed update gives the old release back).
  void RestartApplication();
  // Writes a shell link (a desktop entry here); true when it was saved.
  bool CreateShortcut(const std::string& target, const std::string& arguments,
                      const std::string& link_file, const std::string& description,
                      std::int32_t show_command, const std::string& working_folder,
                      const std::string& icon_file, std::int32_t icon_index);

  platform::RegistryStore& registry_;
  TaskThreadMaker make_task_;
  RunModeWindows windows_;
  UpdaterDialogs no_dialogs_;
  UpdaterDialogs& dialogs_;
  std::chrono::milliseconds wait_round_ = kWaitRound;
  ServiceManager* services_ = &SystemServiceManager();
  // Programs started by run actions; never waited for, reaped at the end when they have ended.
  std::vector<pid_t> started_programs_;

  // Joined before the finish work and at exit.
  TaskThreads tasks_;
  int current_task_ = 0;
  std::unique_ptr<RunModeWindow> user_interface_;
  std::string run_mode_;
  LastMessage last_message_;
  bool finish_requested_ = false;
  bool install_done_ = false;
  bool change_allowed_ = true;
  bool cancelled_ = false;
  // A step of the installation still works in the folder after its bound (a program that a run
  // action waits for): the rollback would run beside it, so the run ends without one and leaves
  // the saved journal, which the next start rolls back before anything else.
  bool step_left_running_ = false;
  // The installed-sections file when it could not be read whole at the start (empty: it was).
  std::string damaged_sections_;
};

}  // namespace brelvo
