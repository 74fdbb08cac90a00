#include "cmd/brelvo/interface_host.h"

#include <QApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>

#include "updater/core/constants.h"
#include "updater/ui/about_dlg.h"
#include "updater/ui/language_dlg.h"
#include "updater/ui/log_viewer_dlg.h"
#include "updater/ui/mode_silent.h"
#include "updater/ui/proxy_settings_dlg.h"
#include "updater/ui/qt_pump.h"

namespace brelvo::cmd {

namespace {

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool GraphicsAvailable() {
  return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

bool IsWindowedRunMode(const std::string& run_mode) {
  return run_mode == kRunModeFull || run_mode == kRunModeSilent || run_mode == kRunModeVerySilent;
}

void RegisterInterfaceModes() {
  // The wizard sheet ("full") of updater/ui registers here with RegisterRunModeWindow once it
  // exists.
  RegisterSilentModes();
}

bool EnsureApplication(int argc, char** argv) {
  if (QCoreApplication::instance() != nullptr) return true;
  if (!GraphicsAvailable()) return false;
  static int app_argc = argc;
  new QApplication(app_argc, argv);
  return true;
}

bool InterfaceProcessRunner::RunToEnd(MessageThread& process, const std::string& run_mode) {
  if (!IsWindowedRunMode(run_mode) || !EnsureApplication(argc_, argv_)) {
    return ProcessRunner::RunToEnd(process, run_mode);
  }
  RegisterInterfaceModes();
  QEventLoop loop;
  bool ended = false;
  if (!PumpOnQtEventLoop(process, [&] {
        ended = true;
        loop.quit();
      })) {
    return true;  // InitInstance failed; ExitInstance has run
  }
  if (!ended) loop.exec();
  return true;
}

void InterfaceDialogs::ShowError(const MessageDialogTexts& texts) {
  // The interface library's error dialog is shown here once it exists (on the GUI thread).
  (void)argc_;
  (void)argv_;
  std::fprintf(stderr, "%s\n\n%s\n\n%s\n\n%s\n", texts.caption.c_str(), texts.heading.c_str(),
               texts.explanation.c_str(), texts.more.c_str());
}

}  // namespace brelvo::cmd

namespace brelvo::cmd {

void InterfaceDialogs::SelectLanguage() {
  if (!EnsureApplication(argc_, argv_)) return;
  CSelectLanguageDlg dlg;
  dlg.exec();
}

void InterfaceDialogs::RunProxySettings() {
  if (!EnsureApplication(argc_, argv_)) return;
  CProxySettingsDlg dlg;
  dlg.exec();
}

void InterfaceDialogs::RunLogViewer() {
  if (!EnsureApplication(argc_, argv_)) return;
  CLogViewerDlg dlg;
  dlg.exec();
}

void InterfaceDialogs::ShowAbout() {
  if (!EnsureApplication(argc_, argv_)) return;
  CAboutDlg dlg;
  dlg.exec();
}

}  // namespace brelvo::cmd
