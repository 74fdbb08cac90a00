/*
 * Runs the sender against a window manager that holds recording windows. The single test passes
 * through three states in a fixed order: no manager, a manager without "main", and a manager with
 * both windows. The order matters because the manager is process-wide: the first state can only be
 * seen before newManager runs. Delivery is judged by the `sent` lists of the two windows.
 */
#include "core/pkg/updater/main_page.h"

#include <gtest/gtest.h>

#include "pkg/base/log/memory_logger.h"
#include "pkg/tovarine/win_manager.h"

namespace pos::updater {
namespace {

// A registered window that only records what is sent to it.
class RecordingWindow : public tovarine::Operation {
 public:
  explicit RecordingWindow(std::string id) : id_(std::move(id)) {}
  // Event and payload of each send, in call order. The payload stays optional so that a missing
  // one can be told from a JSON value.
  std::vector<std::pair<std::string, std::optional<nlohmann::ordered_json>>> sent;

  pos::Status SendMessage(const std::string& event, std::optional<nlohmann::ordered_json> payload,
                          std::vector<tovarine::ShellCallbackMessage>) override {
    sent.emplace_back(event, std::move(payload));
    return {};
  }
  // AddWindByID is given no separate key, so the id passed to the constructor is what sets the two
  // windows of the test apart.
  std::string GetId() override { return id_; }
  // The overrides from here on return fixed values to complete the interface; the test checks none
  // of them.
  std::string GetPid() override { return ""; }
  std::string GetTovarineID() override { return "1"; }
  pos::Status Close() override { return {}; }
  pos::Status ExecuteJavaScript(const std::string&) override { return {}; }
  pos::Status Focus() override { return {}; }
  bool GetDevToolsOpened() override { return false; }
  std::pair<int64_t, int64_t> GetPosition() override { return {0, 0}; }
  std::pair<int64_t, int64_t> GetSize() override { return {0, 0}; }
  pos::Status Hide() override { return {}; }
  pos::Result<bool> IsMaximized() override { return false; }
  bool IsMinimized() override { return false; }
  pos::Status IsMoveRight(bool, int64_t) override { return {}; }
  bool IsShown() override { return true; }
  pos::Status Landfall() override { return {}; }
  pos::Status Maximize() override { return {}; }
  pos::Status Minimize() override { return {}; }
  pos::Status Move(int64_t, int64_t) override { return {}; }
  pos::Status MoveInDisplay(const tovarine::Display&, int64_t, int64_t) override { return {}; }
  pos::Status MoveTop() override { return {}; }
  pos::Status Off() override { return {}; }
  pos::Status OpenChildWindow(tovarine::WindowOption) override { return {}; }
  pos::Status OpenOrCloseDevTool() override { return {}; }
  std::shared_ptr<tovarine::Display> PrimaryDisplay() override { return nullptr; }
  pos::Status Reload() override { return {}; }
  pos::Status Resize(int64_t, int64_t) override { return {}; }
  pos::Status Restore() override { return {}; }
  pos::Status SetBounds(int64_t, int64_t, int64_t, int64_t) override { return {}; }
  pos::Status SetFullScreen(bool) override { return {}; }
  pos::Status SetIgnoreMouseEvents(bool) override { return {}; }
  pos::Status SetPosition(int64_t, int64_t) override { return {}; }
  pos::Status Show() override { return {}; }
  pos::Status Stop() override { return {}; }
  pos::Status Unmaximize() override { return {}; }

 private:
  std::string id_;
};

TEST(MainWindowSender, SendsTheAnswerAsTextToTheMainWindowOnly) {
  log::NullLogger lg;
  MainWindowSender()(kFindUpdateEvent, "{}");  // no manager yet: nothing happens

  auto* manager = tovarine::newManager(&lg, nullptr);
  // The test keeps its own pointers to both windows, so it can read their records after handing
  // them to the manager.
  auto secondary = std::make_shared<RecordingWindow>("secondary");
  manager->AddWindByID(secondary);
  MainWindowSender()(kFindUpdateEvent, "{}");  // no main window: nothing happens

  auto main = std::make_shared<RecordingWindow>("main");
  manager->AddWindByID(main);
  // The answer is JSON text itself. It has to arrive as one JSON string holding these exact
  // characters, not parsed into an object with a "level" member.
  std::string answer = R"({"level":1,"release_date":"","descriptions":null,"version":"5.3.1.8"})";
  MainWindowSender()(kFindUpdateEvent, answer);
  // Stops on a wrong count, because the lines below index sent[0]. Exactly one entry also shows
  // that the two earlier sends were dropped and not delivered late.
  ASSERT_EQ(main->sent.size(), 1u);
  EXPECT_EQ(main->sent[0].first, "event.page.findUpdate");
  ASSERT_TRUE(main->sent[0].second);
  EXPECT_TRUE(main->sent[0].second->is_string());
  EXPECT_EQ(main->sent[0].second->get<std::string>(), answer);
  // This window was already registered during the second send, so the check covers that send as
  // well as the last one.
  EXPECT_TRUE(secondary->sent.empty());
}

}  // namespace
}  // namespace pos::updater
