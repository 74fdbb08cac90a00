// Test support of the update description's tests: a private temporary folder with the updater's
// paths set up below it, an open log whose lines can be read back, and fresh singletons.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/env_test_support.h"
#include "platform/file_test_support.h"
#include "platform/socket_owner.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/update/update_events.h"
#include "updater/update/update_info.h"

namespace brelvo::testing {

namespace fs = std::filesystem;

// The folder of the fixture files.
inline fs::path TestData(const std::string& name) {
  return fs::path(BRELVO_UPDATE_TESTDATA) / name;
}

using platform::FileBytes;

inline void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every test starts from fresh singletons, the application "Shop" 1.0 and an open log.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("brelvo_update_" + std::to_string(platform::SelfPid()) +
                                        "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_home_.emplace().Set("XDG_STATE_HOME", dir_.string());
    ASSERT_TRUE(CPaths::GetInstance().InitSystemPaths());
    CSettings::GetInstance().ParseCommandLine(
        "-appname Shop -appversion 1.0 -ftpusername fuser -ftppassword s3cret");
    ASSERT_TRUE(CPaths::GetInstance().InitUpdatePaths("Shop", "1.0", "/opt/shop/shop",
                                                      "http://127.0.0.1/u/updatefile.xml"));
    ResetSingletonsForTests();
    log_path_ = dir_ / "Shop_Updater.log";
    ASSERT_TRUE(CLog::GetInstance().Open(log_path_.string(), false));
  }

  void TearDown() override {
    CLog::GetInstance().Close();
    ResetSingletonsForTests();
    state_home_.reset();
    fs::remove_all(dir_);
  }

  // The log's lines so far, as UTF-8, without their CR LF.
  std::vector<std::string> LogLines() const {
    std::string bytes = FileBytes(log_path_);
    auto text = platform::ToUtf8(bytes.substr(2), "UTF-16LE");
    std::vector<std::string> lines;
    std::string t = text.value_or("");
    for (size_t start = 0; start < t.size();) {
      size_t end = t.find("\r\n", start);
      if (end == std::string::npos) end = t.size();
      lines.push_back(t.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  // The log lines that begin with the prefix.
  std::vector<std::string> LogLinesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  std::string Temp() const { return CPaths::GetInstance().GetUpdaterTempRoot(); }

  fs::path dir_;
  fs::path log_path_;
  std::optional<platform::EnvGuard> state_home_;
};

}  // namespace brelvo::testing
