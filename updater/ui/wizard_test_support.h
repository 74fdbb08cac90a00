// The fixture of the wizard's tests: a fake update process pumped on the GUI thread that records
// what the sheet posts, a description read from a small XML text, and the sheet itself.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "updater/core/message_thread.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/core/thread_messages.h"
#include "updater/core/xml_cursor.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/qt_pump.h"
#include "updater/ui/qt_test_app.h"
#include "updater/ui/ui_test_support.h"
#include "updater/update/update_info.h"

namespace brelvo::testing {

// Records every thread message that the sheet posts to "the update process".
class FakeProcess : public MessageThread {
 public:
  std::vector<ThreadMessage> posted;

 protected:
  void OnMessage(const ThreadMessage& m) override { posted.push_back(m); }
};

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    ResetSingletonsForTests();
    ASSERT_TRUE(CPaths::GetInstance().InitSystemPaths());
    // Every setting at its default (there is no such file), then the application's name.
    CSettings::GetInstance().ReadSettingsFile("/nonexistent/updater.ini");
    CSettings::GetInstance().ParseCommandLine("-appname Till -appversion 1.0");
    process_ = std::make_unique<FakeProcess>();
    ASSERT_TRUE(PumpOnQtEventLoop(*process_, [this] { quit_ = true; }));
  }
  void TearDown() override {
    sheet_.reset();
    if (!quit_) process_->PostQuit();
    for (int i = 0; i < 50 && !quit_; ++i) QCoreApplication::processEvents();
    process_.reset();
    ResetSingletonsForTests();
  }

  // Reads <UPDATEINFO> with a GENERAL of version 2.0 and `general` inside it, then `nodes`.
  static void Describe(const std::string& nodes, const std::string& general = "") {
    CXmlCursor doc;
    doc.SetDoc("<UPDATEINFO><GENERAL><VERSION>2.0</VERSION>" + general + "</GENERAL>" + nodes +
               "</UPDATEINFO>");
    ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateInfo(doc));
  }

  void Open(int task = TASK_INIT) {
    sheet_ = std::make_unique<CModeFullSheet>(process_->ThreadId(), task);
    ASSERT_TRUE(sheet_->Open());
    Settle();
  }

  // Lets posted messages and queued calls run.
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Posts a message of the update process to the sheet and lets it be handled.
  void Send(std::uint32_t message, std::int64_t w = 0, std::int64_t l = 0, std::any data = {}) {
    ASSERT_TRUE(PostWindowMessage(sheet_->WindowId(), message, w, l, std::move(data)));
    Settle();
  }

  void Click(QAbstractButton* button) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    // Near the left edge: radio buttons and check boxes take clicks on their indicator and text.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    Settle();
  }

  // The (message, wParam, lParam) triples posted since the last call.
  std::vector<std::array<std::int64_t, 3>> Posted() {
    std::vector<std::array<std::int64_t, 3>> out;
    for (const ThreadMessage& m : process_->posted) {
      out.push_back({static_cast<std::int64_t>(m.message), m.wparam, m.lparam});
    }
    process_->posted.clear();
    return out;
  }
  static std::array<std::int64_t, 3> Action(int action, int lparam = 0) {
    return {WMU_THREAD_ACTION, action, lparam};
  }

  std::unique_ptr<FakeProcess> process_;
  std::unique_ptr<CModeFullSheet> sheet_;
  bool quit_ = false;
};

using Posts = std::vector<std::array<std::int64_t, 3>>;

}  // namespace brelvo::testing
