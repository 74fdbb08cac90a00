/*
 * Decides whether a run gets a Qt application and routes the update process and the dialogs
 * accordingly. EnsureApplication is the gate for both: the runner passes it in AddWindows and
 * again in RunToEnd, the dialogs through OnGuiThread. Where it refuses, the runner falls back to
 * ProcessRunner and the dialogs to an answer without a window. StartMessageHandler and its two
 * variables matter only while the application is being constructed.
 */
#include "cmd/brelvo/interface_host.h"

#include <QApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cmd/brelvo/wizard_autopilot.h"
#include "updater/core/constants.h"
#include "updater/core/left_threads.h"
#include "updater/core/log.h"
#include "updater/ui/about_dlg.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/language_dlg.h"
#include "updater/ui/log_viewer_dlg.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/mode_silent.h"
#include "updater/ui/prompt_dialogs.h"
#include "updater/ui/proxy_settings_dlg.h"
#include "updater/ui/qt_pump.h"
#include "updater/ui/restore_dlg.h"
#include "updater/ui/wizard_page_html_message.h"

namespace brelvo::cmd {

namespace {

// An empty value counts as unset, so DISPLAY="" alone does not pass for a display.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// The thread that runs main: the only one that may make the Qt application.
const std::thread::id main_thread = std::this_thread::get_id();

// Kept so that StartMessageHandler can pass messages on and EnsureApplication can put the handler
// back.
QtMessageHandler handler_before_start = nullptr;
std::string start_messages;  // Qt's messages while the application is made

// Qt's messages while the application is made. A display that cannot be reached (or no platform
// that can be loaded) is a fatal message there, after which Qt aborts the process; the program
// ends with a clear error and the exit code of a failed start instead. Every message still reaches
// the handler that was there before, so Qt's own reasons are written too.
void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (handler_before_start != nullptr) handler_before_start(type, context, text);
  // simplified() folds line breaks into spaces, so the collected messages form one line in the
  // log.
  start_messages += (start_messages.empty() ? "" : " ") + text.simplified().toStdString();
  if (type != QtFatalMsg) return;
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr, "Brelvo cannot show its windows (DISPLAY \"%s\"); the run ends.\n",
               display != nullptr ? display : "");
  CLog& log = CLog::GetInstance();
  log.WriteFormat("EnsureApplication -> the windows cannot be shown: {}", start_messages);
  log.Close();
  EndProcessLeavingThreads(kStartFailedExitCode);
}

}  // namespace

bool GraphicsAvailable() {
  return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

bool IsWindowedRunMode(const std::string& run_mode) {
  return run_mode == kRunModeFull || run_mode == kRunModeSilent || run_mode == kRunModeVerySilent;
}

bool EnsureApplication(int argc, char** argv) {
  // An existing application is enough on any thread, so true does not mean that the caller is on
  // the GUI thread; OnGuiThread checks that separately.
  if (QCoreApplication::instance() != nullptr) return true;
  // A refusal is not remembered: after a call from another thread has failed, the main thread can
  // still make the application.
  if (!GraphicsAvailable() || std::this_thread::get_id() != main_thread) return false;
  // Static because QApplication keeps a reference to the count for its whole life; the parameter
  // would be gone when this function returns. The argv array must live as long.
  static int app_argc = argc;
  handler_before_start = qInstallMessageHandler(StartMessageHandler);
  PrepareBrowserViews();
  new QApplication(app_argc, argv);
  // From here on a fatal Qt message is no longer reported as a failed start.
  qInstallMessageHandler(handler_before_start);
  start_messages.clear();
  return true;
}

// The run mode is tested first, so a hidden run returns before an application could be made. All
// three windowed modes are registered whichever one the run starts in, so a change between them
// finds its window.
void InterfaceProcessRunner::AddWindows(const std::string& run_mode, RunModeWindows& windows) {
  if (!IsWindowedRunMode(run_mode) || !EnsureApplication(argc_, argv_)) return;
  windows.Add(std::string(kRunModeFull), [](const RunModeContext& context) {
    return std::make_unique<CModeFullSheet>(context.process, context.task);
  });
  for (std::string_view mode : {kRunModeSilent, kRunModeVerySilent}) {
    windows.Add(std::string(mode), [](const RunModeContext& context) {
      return std::make_unique<CModeSilent>(context);
    });
  }
}

// Blocks until the process has ended. With windows it runs on the local event loop here, otherwise
// in the base class.
bool InterfaceProcessRunner::RunToEnd(MessageThread& process, const std::string& run_mode) {
  if (!IsWindowedRunMode(run_mode) || !EnsureApplication(argc_, argv_)) {
    return ProcessRunner::RunToEnd(process, run_mode);
  }
  // Null unless the environment asks for it. It has to outlive the loop below, whose events drive
  // its timer.
  const auto autopilot = WizardAutopilot::FromEnvironment();
  QEventLoop loop;
  bool ended = false;
  // The callback can come before loop.exec() is reached. quit() has no effect on a loop that is
  // not running, so the flag keeps exec() from waiting for an end that has already happened.
  if (!PumpOnQtEventLoop(process, [&] {
        ended = true;
        loop.quit();
      })) {
    return true;  // InitInstance failed; ExitInstance has run
  }
  if (!ended) loop.exec();
  return true;
}

// The application is ensured first because instance() would otherwise be null in the comparison.
bool InterfaceDialogs::OnGuiThread() const {
  if (!EnsureApplication(argc_, argv_)) return false;
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

void InterfaceDialogs::ShowError(const MessageDialogTexts& t) {
  if (OnGuiThread()) {
    CErrorDlg(t.caption, t.heading, t.explanation, t.more, t.first_button, t.second_button)
        .DoModal();
    return;
  }
  // The four texts are separated by blank lines; the button labels are left out, as nobody can
  // press them.
  std::fprintf(stderr, "%s\n\n%s\n\n%s\n\n%s\n", t.caption.c_str(), t.heading.c_str(),
               t.explanation.c_str(), t.more.c_str());
}

// Only IDYES counts as consent; any other result of the dialog is a no.
bool InterfaceDialogs::Confirm(const MessageDialogTexts& t) {
  if (!OnGuiThread()) return UpdaterDialogs::Confirm(t);
  return CConfirmationDlg(t.caption, t.heading, t.explanation, t.first_button, t.second_button)
             .DoModal() == IDYES;
}

void InterfaceDialogs::ShowInformation(const MessageDialogTexts& t) {
  if (OnGuiThread()) CInformationDlg(t.caption, t.heading, t.explanation, t.first_button).DoModal();
}

void InterfaceDialogs::SelectLanguage() {
  if (OnGuiThread()) CSelectLanguageDlg().exec();
}

void InterfaceDialogs::RunProxySettings() {
  if (OnGuiThread()) CProxySettingsDlg().exec();
}

void InterfaceDialogs::RunRestore(platform::RegistryStore& registry) {
  if (!OnGuiThread()) return;
  // Held in a local so that its timer ticks while the modal dialog runs and stops when this
  // function returns.
  const auto autopilot = WizardAutopilot::FromEnvironment();
  CRestoreDlg::RunModal(registry);
}

void InterfaceDialogs::RunLogViewer() {
  if (OnGuiThread()) CLogViewerDlg().exec();
}

void InterfaceDialogs::ShowAbout() {
  if (OnGuiThread()) CAboutDlg().exec();
}

bool InterfaceDialogs::Run(const std::string& app_name, const std::string& app_path) {
  return OnGuiThread() && ShowCloseApplicationDialog(app_name, app_path);
}

}  // namespace brelvo::cmd
