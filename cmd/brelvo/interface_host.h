// The graphical side of Brelvo: the Qt application (made only when a run needs windows and a
// display is there), the process runner that pumps the update process on the GUI thread for the
// modes with windows, and the dialogs. Hidden and check-only runs never make a QApplication.
#pragma once

#include <string>

#include "updater/core/dialogs.h"
#include "updater/process/updater_app.h"

namespace brelvo::cmd {

// Whether a display (or Qt's offscreen platform) is there for windows.
bool GraphicsAvailable();

// Whether the run mode shows windows of the graphical interface.
bool IsWindowedRunMode(const std::string& run_mode);

// The exit code of a run whose windows cannot be shown: that of a start that failed.
inline constexpr int kStartFailedExitCode = -1;

// The Qt application, made on the first call on the main thread when graphics are available;
// false when there is none to be had. When a display is named but cannot be used, the process
// ends here: the reason goes to the standard error stream and the log, the exit code is
// kStartFailedExitCode.
bool EnsureApplication(int argc, char** argv);

// Runs the update process: on the GUI thread's event loop, with the windows of "full", "silent"
// and "verysilent" from the interface library, when the settings' run mode shows windows and a
// display is there; otherwise on a thread of its own without any window of the graphical
// interface (a later switch to such a mode is refused by the process with a log line).
class InterfaceProcessRunner : public ProcessRunner {
 public:
  InterfaceProcessRunner(int argc, char** argv) : argc_(argc), argv_(argv) {}
  void AddWindows(const std::string& run_mode, RunModeWindows& windows) override;
  bool RunToEnd(MessageThread& process, const std::string& run_mode) override;

 private:
  int argc_;
  char** argv_;
};

// The dialogs. Each shows the interface library's dialog on the GUI thread of a Qt application
// (made on the main thread when a display is there); elsewhere (a hidden run's process thread, no
// display) it gives the answer of a run that asks nobody, except the parameter error, which then
// goes to the standard error stream, and the close-application dialog, which then reports that
// the user cancelled (no application is ended without the dialog that was asked for).
class InterfaceDialogs : public UpdaterDialogs, private CloseApplicationPrompt {
 public:
  InterfaceDialogs(int argc, char** argv) : argc_(argc), argv_(argv) {}
  void ShowError(const MessageDialogTexts& texts) override;
  bool Confirm(const MessageDialogTexts& texts) override;
  void ShowInformation(const MessageDialogTexts& texts) override;
  void SelectLanguage() override;
  void RunProxySettings() override;
  void RunRestore(platform::RegistryStore& registry) override;
  void RunLogViewer() override;
  void ShowAbout() override;
  CloseApplicationPrompt* CloseApplicationDialog() override { return this; }

 private:
  bool Run(const std::string& app_name, const std::string& app_path) override;

  // True on the GUI thread of a Qt application (made first when there is none and this is the
  // main thread with a display).
  bool OnGuiThread() const;

  int argc_;
  char** argv_;
};

}  // namespace brelvo::cmd
