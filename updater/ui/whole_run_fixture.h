// The fixture of whole runs of a run mode: the real update process and tasks, pumped on the GUI
// thread, against nginx on loopback serving the update description and its files. Each test has
// its own folder (application, served files, temporary files), registry and login session.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/env_test_support.h"
#include "platform/registry_store.h"
#include "tools/update-peers/peers.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/process/process_test_support.h"
#include "updater/process/update_process.h"
#include "updater/ui/qt_pump.h"
#include "updater/ui/qt_test_app.h"
#include "updater/update/installed_sections.h"

namespace brelvo::testing {

class WholeRunTest : public ::testing::Test {
 protected:
  // `stem` names the test's folder, session and application (with the process id).
  explicit WholeRunTest(const std::string& stem) : name_(stem + std::to_string(getpid())) {}

  void SetUp() override {
    TestApplication();
    ResetSingletonsForTests();
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / name_;
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "served");
    fs::create_directories(dir_ / "state");
    state_home_.emplace().Set("XDG_STATE_HOME", (dir_ / "state").string());
    setenv("XDG_SESSION_ID", name_.c_str(), 1);
    registry_ = std::make_unique<platform::RegistryStore>((dir_ / "registry").string());
    nginx_ = std::make_unique<updatepeers::NginxPeer>(
        updatepeers::NginxPeer::Options{(dir_ / "served").string()});
  }
  void TearDown() override {
    process_.reset();
    nginx_.reset();
    CLog::GetInstance().Close();
    if (HasFailure()) {
      for (const std::string& line : fakes::ReadLogLines(dir_ / "run.log")) {
        std::fprintf(stderr, "log: %s\n", line.c_str());
      }
    }
    state_home_.reset();
    std::filesystem::remove(CInstalledSections::FilePath());
    ResetSingletonsForTests();
    std::filesystem::remove_all(dir_);
  }

  void Serve(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / "served" / name, std::ios::binary) << bytes;
  }
  // A file of the description: downloaded (through the rate-limited path when `slow`) and
  // copied into the application's folder, in `section`.
  std::string File(const std::string& name, const std::string& section, bool slow) {
    const std::string app = (dir_ / "app" / name).string();
    return "<FILE name='" + name + "' location='" + app +
           "' check='version' version='2.0.0.1' section='" + section +
           "'><ACTION type='download'><LOCATION>" + nginx_->Base() + (slow ? "/slow/" : "/") +
           name + "</LOCATION></ACTION><ACTION type='copy'><OLDLOCATION>%updatertemproot%" + name +
           "</OLDLOCATION><NEWLOCATION>" + app +
           "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
  }

  // Serves `description`, sets up the updater for `run_mode` as the main run does and starts the
  // update process on this thread, with the windows of `windows_`. `more_settings` ends the
  // settings file (whole sections).
  void StartProcess(const std::string& description, const std::string& run_mode,
                    const std::string& more_settings = "") {
    Serve("updatefile.xml", description);
    const std::filesystem::path ini = dir_ / "updater.ini";
    std::ofstream(ini) << "[UPDATER]\nRUNMODE=" << run_mode
                       << "\nSELFUPDATE=" << (dir_ / "none.xml").string()
                       << "\n[UPDATEINFO]\nURL=" << nginx_->Base()
                       << "/updatefile.xml\n[APPLICATION]\nNAME=" << name_
                       << "\nVERSION=1.0\nLOCATION=" << (dir_ / "app" / "till").string() << "\n"
                       << more_settings;
    CPaths& paths = CPaths::GetInstance();
    ASSERT_TRUE(paths.InitSystemPaths());
    CSettings::GetInstance().ReadSettingsFile(ini.string());
    CRunState::GetInstance().SetSettingsFile(ini.string());
    ASSERT_TRUE(paths.InitUpdatePaths());
    ASSERT_TRUE(CLog::GetInstance().Open((dir_ / "run.log").string(), true));
    process_ = std::make_unique<CUpdateProcess>(*registry_, UpdateTasks(*registry_), windows_);
    ASSERT_TRUE(PumpOnQtEventLoop(*process_, [this] { ended_ = true; }));
  }

  std::string name_;
  std::optional<platform::EnvGuard> state_home_;
  std::filesystem::path dir_;
  std::unique_ptr<platform::RegistryStore> registry_;
  std::unique_ptr<updatepeers::NginxPeer> nginx_;
  RunModeWindows windows_;  // the makers of the run's windows
  std::unique_ptr<CUpdateProcess> process_;
  bool ended_ = false;
};

}  // namespace brelvo::testing
