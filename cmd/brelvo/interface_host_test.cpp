// The tool modes as the command line selects them: the start-up, the mode switch and the
// interface's dialog in one process, the dialog driven like a user would.
#include "cmd/brelvo/interface_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/ui/log_viewer_dlg.h"
#include "updater/ui/proxy_settings_dlg.h"
#include "updater/ui/qt_test_app.h"

namespace brelvo::cmd {
namespace {

// Once a modal dialog of class T is open, runs `act` on it (which must end it).
template <typename T>
void WhenOpen(std::function<void(T&)> act) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dlg = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dlg == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(*dlg);
  });
  poll->start(5);
}

TEST(ToolModes, ProxySettingsLogViewerAndRestoreFromTheCommandLineEndWithZero) {
  testing::TestApplication();
  setenv("XDG_SESSION_ID", ("toolmodes" + std::to_string(getpid())).c_str(), 1);
  const auto dir =
      std::filesystem::temp_directory_path() / ("toolmodes_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string app = "ToolModes" + std::to_string(getpid());
  const std::string ini = (dir / "updater.ini").string();
  std::ofstream(ini) << "[APPLICATION]\nNAME=" << app
                     << "\n[PROXY]\nTYPE=manual\nHTTP=10.0.0.1:3128\n";
  InterfaceDialogs dialogs(0, nullptr);
  const UpdaterServices services{.dialogs = &dialogs};

  WhenOpen<CProxySettingsDlg>([](CProxySettingsDlg& dlg) {
    dlg.findChild<QRadioButton*>("direct")->click();
    dlg.findChild<QPushButton*>("ok")->click();
  });
  EXPECT_EQ(CUpdaterApp("-proxysettings -settingsfile " + ini, services).Run(), 0);
  CSettings::GetInstance().ReadSettingsFile(ini);
  EXPECT_EQ(CSettings::GetInstance().GetProxyType(), "directconnection");
  EXPECT_EQ(CSettings::GetInstance().GetProxyHttp(), "10.0.0.1:3128");

  // The main run's log beside the updater, as a run of that application left it.
  const std::string log = CPaths::GetInstance().GetUpdaterRoot() + app + "_Updater.log";
  std::ofstream(log, std::ios::binary) << std::string(
      "\xFF\xFE"
      "C\0l\0o\0s\0e\0",
      12);
  QString shown;
  WhenOpen<CLogViewerDlg>([&](CLogViewerDlg& dlg) {
    shown = dlg.ShownText();
    dlg.findChild<QPushButton*>("ok")->click();
  });
  EXPECT_EQ(CUpdaterApp("-log -settingsfile " + ini, services).Run(), 0);
  EXPECT_TRUE(shown.endsWith("Close")) << shown.toStdString();

  // Nothing to restore: the restore dialog closes at once and the mode ends with 0.
  EXPECT_EQ(CUpdaterApp("-restore -settingsfile " + ini, services).Run(), 0);

  ResetSingletonsForTests();
  std::filesystem::remove(log);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brelvo::cmd
