// CInstall: the task of TASK_INSTALL. Writes out the self-update copier, has the application
// closed, and drives its three sub-threads (file actions, INI items, registry items) one after
// the other, merging their progress and passing their errors, questions and warnings to the
// update process and the answers back.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "updater/update/install_steps.h"
#include "updater/update/task_thread.h"

namespace brelvo {

// Messages to the owner: WMU_FILE_PROGRESS (percent; text: the current item),
// WMU_TOTAL_PROGRESS, WMU_QUESTION (2: text the application name; 1 and 3: text the file's
// location), WMU_REGISTER_WARNING and WMU_ERROR (text: the current item; ERROR_CLOSEAPP: the
// application name) and WMU_TASK_COMPLETE TASK_INSTALL. The sub-threads are ended and joined
// before the completion is posted and whenever the task ends, so no file action of this task
// still runs when the owner starts a rollback. An installation that has reported an error (an
// INI item that could not be written, after which the steps go on) is not complete: its journal
// stays, no completion is posted, and the task waits for its owner's decision (the rollback).
class CInstall : public CTaskThread {
 public:
  // The registry items go to `registry` (not owned).
  explicit CInstall(platform::RegistryStore& registry) : registry_(registry) {}
  ~CInstall() override;

  // Writes the copier to %ostemproot% + "Quillet"; logs and goes on when it can't.
  static void ExtractQuillet();

 protected:
  bool InitInstance() override;
  void OnStart() override;
  void OnTaskMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  void StartStep(int step);
  void StepComplete(int step);
  void MergeProgress(const InstallProgress& progress);
  void OnCloseAnswer(bool yes);
  void FailClose();
  void EndSubThreads();

  platform::RegistryStore& registry_;
  std::array<std::unique_ptr<CInstallStep>, 3> steps_;
  std::array<std::int64_t, 3> totals_{};  // the steps' total weights, taken when they are made
  int step_ = 0;
  std::int64_t last_done_ = 0;
  std::int64_t accumulated_ = 0;
  std::string current_;
  PercentChange file_percent_;
  PercentChange total_percent_;
  bool error_reported_ = false;  // a sub-thread reported an error
};

}  // namespace brelvo
