// Surroundings of the tool dialogs' tests: a settings file in a private folder, read into the
// settings and named as the one in use, with the paths set up; everything put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_test_support.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/ui/qt_test_app.h"

namespace brelvo::testing {

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    dir_ = std::filesystem::temp_directory_path() /
           ("brelvo_ui_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "updater");
    ASSERT_TRUE(CPaths::GetInstance().InitSystemPaths());
    CPaths::GetInstance().SetUpdaterRootForTests((dir_ / "updater").string() + "/");
  }
  void TearDown() override {
    ResetSingletonsForTests();
    std::filesystem::remove_all(dir_);
  }
  // Writes updater.ini with the given text and reads it as the settings file in use.
  std::string UseSettings(const std::string& ini) {
    const std::string path = (dir_ / "updater.ini").string();
    std::ofstream(path, std::ios::binary) << ini;
    CRunState::GetInstance().SetSettingsFile(path);
    CSettings::GetInstance().ReadSettingsFile(path);
    return path;
  }
  std::string Read(const std::string& path) { return platform::FileBytes(path); }
  std::filesystem::path dir_;
};

}  // namespace brelvo::testing
