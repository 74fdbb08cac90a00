// The updater's application object: the start-up in its fixed order, the choice among the run
// modes, the main run with its log header and closing lines, and the program's exit code.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "platform/named_object.h"
#include "updater/core/dialogs.h"
#include "updater/core/message_thread.h"
#include "updater/core/run_mode_window.h"
#include "updater/process/task_maker.h"

namespace brelvo {

// How the main run runs the update process on behalf of the main thread, which blocks until the
// process has ended. The default starts it on a thread of its own and waits for it; with a
// graphical interface the program pumps it on the GUI thread instead, so that the windows of the
// run mode live on the thread that handles the process's messages.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Adds the windows that the process can show when this runner runs it for the settings' run
  // mode `run_mode` (the process makes them on the thread that RunToEnd runs it on). The default
  // adds none.
  virtual void AddWindows(const std::string& run_mode, RunModeWindows& windows);
  // Runs `process` until its loop has ended (ExitInstance has run). `run_mode` is the settings'
  // run mode. False when the process could not be started.
  virtual bool RunToEnd(MessageThread& process, const std::string& run_mode);
};

// What the program's entry point gives the application object, which passes it on to what uses
// it; nothing of it is installed process-wide.
struct UpdaterServices {
  // The modal dialogs of the start-up, the tool modes and the update process (not owned); null:
  // none is shown, every question gets the answer of a run that asks nobody.
  UpdaterDialogs* dialogs = nullptr;
  // How the main run runs the update process and the windows it adds (not owned); null: the
  // process runs on a thread of its own.
  ProcessRunner* runner = nullptr;
  // The registry that the installation, its rollback and the restore change (not owned); null:
  // the user's (platform::RegistryStore::Default()).
  platform::RegistryStore* registry = nullptr;
  // The makers of the task threads; null: UpdateTasks over the registry above.
  TaskThreadMaker make_task = nullptr;
  // Windows of the main run besides the runner's: the hidden mode's is CModeHidden (with
  // HiddenModeWaits()) unless one is given here.
  RunModeWindows windows = {};
};

// The mode that the recognised switches select, in the order of their priority.
enum class UpdaterMode { kProxySettings, kRestore, kLogViewer, kCheckForUpdates, kUpdate };

// The mode of a command line that the parser accepts: the first of -proxysettings, -restore,
// -log, -checkforupdates that the parser recognised as a switch (a value that merely contains
// such a text doesn't count); kUpdate without any.
UpdaterMode SelectMode(std::string_view command_line);

// "%d:%02d:%02d:%03d": hours (unbounded), minutes, seconds and milliseconds of a duration.
std::string FormatDuration(std::int64_t milliseconds);

// The command line as one text from the program's arguments (without the program name): words
// joined by spaces, a word that holds a space or is empty enclosed in double quotes.
std::string JoinCommandLine(const std::vector<std::string>& args);

// The lock file of the application folder `app_root` in the system temporary folder (%ostemproot%):
// its name holds a digest of the folder's full path with links resolved, so that every updater of
// the user for that folder takes the same lock. Empty without a folder or a temporary folder.
std::string ApplicationFolderLockPath(const std::string& app_root);

// The main run's log file: the updater's folder and "<application name>_Updater.log".
std::string MainRunLogPath();

class CUpdaterApp {
 public:
  // The exit code of a start-up that could not take the lock of the application folder for a
  // reason other than another updater holding it.
  static constexpr int kStartFailed = -1;

  // The raw command line without the program name.
  explicit CUpdaterApp(std::string command_line, UpdaterServices services = {});
  ~CUpdaterApp();

  // Exit code 0, then the start-up; an exception that reaches here sets the exit code to -1 and
  // gives false. False also when the start-up ended early.
  bool InitInstance();
  // The exit code.
  int ExitInstance() const { return exit_code_; }
  // InitInstance, then ExitInstance: the program's exit code. When the run left threads running
  // (left_threads.h), the process ends here with that code instead of returning.
  int Run();

  // The start-up sequence; true when a run mode ran, false when the start-up ended early (a
  // parameter error, another updater for the application, the application folder's lock not
  // taken, update folders not made).
  bool Initialize();
  // Runs the mode that the command line selects.
  void RunMode(std::string_view command_line);
  void RunProxySettings();
  void RunRestore();
  void RunLogViewer();
  void RunCheckForUpdates();
  void RunUpdate();

  CUpdaterApp(const CUpdaterApp&) = delete;
  CUpdaterApp& operator=(const CUpdaterApp&) = delete;

 private:
  // Shows the parameter-error dialog for the parser's exception.
  void ShowParameterError(const std::exception& e) const;
  void ChooseLanguage() const;
  // Takes the lock of the application folder `app_root` (none without a folder). False when the
  // start-up ends: another updater holds it (exit code 0, nothing written), or it cannot be
  // taken at all (the reason in the log, exit code kStartFailed).
  bool TakeFolderLock(const std::string& app_root);
  // Undoes an installation or a restore that was cut off (install_journal_file.h) before anything
  // else of the run touches the application. When one was found, the settings are read again
  // from the settings file in use and the command line, and the update folders made for them,
  // so that the run goes on from what the disk says (the version that the recovery put back).
  // False when those folders cannot be made: the run ends.
  [[nodiscard]] bool RecoverInterruptedWork();
  void WriteLogHeader() const;
  void WriteVersionLines(const std::string& path) const;

  std::string command_line_;
  UpdaterServices services_;
  UpdaterDialogs no_dialogs_;
  UpdaterDialogs& dialogs_;
  platform::RegistryStore& registry_;
  std::unique_ptr<platform::NamedMutex> mutex_;
  std::unique_ptr<platform::FileLock> folder_lock_;
  int exit_code_ = 0;
};

}  // namespace brelvo
