// A temporary application folder for the task tests: the updater's paths for a test application,
// a private registry store, the log in a file, and helpers to read files and run a task to its
// end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/encoding.h"
#include "platform/env_test_support.h"
#include "platform/file_test_support.h"
#include "platform/registry_store.h"
#include "platform/socket_owner.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/test_reset.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_info.h"
#include "updater/update/restore_journal.h"
#include "updater/update/task_test_support.h"
#include "updater/update/update_info.h"

namespace brelvo::testing {

namespace fs = std::filesystem;

class TaskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    app_name_ = std::string("TaskTest") + info->name() + std::to_string(platform::SelfPid());
    dir_ = fs::temp_directory_path() / app_name_;
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
    // The updater's temporary folder below the test's own: programs the test starts find it too.
    state_home_.emplace().Set("XDG_STATE_HOME", (dir_ / "state").string());
    registry_ = std::make_unique<platform::RegistryStore>((dir_ / "registry").string());
    CPaths& paths = CPaths::GetInstance();
    ASSERT_TRUE(paths.InitSystemPaths());
    ASSERT_TRUE(paths.InitUpdatePaths(app_name_, "1.0", (dir_ / "app/app").string(),
                                      (dir_ / "updatefile.xml").string()));
    ASSERT_TRUE(CLog::GetInstance().Open((dir_ / "log.txt").string(), false));
    CRestoreJournal::GetInstance().DeleteEntries();
  }
  void TearDown() override {
    CLog::GetInstance().Close();
    fs::remove_all(CPaths::GetInstance().GetUpdaterTempRoot());
    ResetSingletonsForTests();
    CUpdateInfo::GetInstance().Reset();
    CRestoreJournal::GetInstance().DeleteEntries();
    CRestoreInfo::GetInstance().Reset();
    fs::remove_all(dir_);
    state_home_.reset();
  }

  static std::string Read(const fs::path& p) { return platform::FileBytes(p); }
  static void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The log so far as UTF-8.
  std::string LogText() const {
    std::string bytes = Read(dir_ / "log.txt");
    if (bytes.size() < 2) return "";
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    return platform::Utf16ToUtf8(text).value_or("");
  }
  // Writes the description text (with "$D" standing for the test folder) and reads it.
  void LoadDescription(std::string xml) {
    for (size_t at; (at = xml.find("$D")) != std::string::npos;) {
      xml.replace(at, 2, dir_.string());
    }
    Write(dir_ / "updatefile.xml", xml);
    CUpdateInfo::GetInstance().Reset();
    ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateFile((dir_ / "updatefile.xml").string()));
  }

  // Binds the task to `owner`, starts it with THREAD_START and waits for `until` (or an error).
  static std::optional<Received> RunTask(MessageThread& task, MessageCollector& owner,
                                         std::uint32_t until) {
    task.Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner.ThreadId()));
    task.Post(WMU_THREAD_ACTION, THREAD_START);
    EXPECT_TRUE(task.Start());
    std::optional<Received> end;
    owner.WaitUntil([&](const std::vector<Received>& all) {
      for (const Received& r : all) {
        if (r.message == until || r.message == WMU_ERROR) {
          end = r;
          return true;
        }
      }
      return false;
    });
    return end;
  }

  std::string app_name_;
  fs::path dir_;
  std::unique_ptr<platform::RegistryStore> registry_;
  std::optional<platform::EnvGuard> state_home_;
};

}  // namespace brelvo::testing
