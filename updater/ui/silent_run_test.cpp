// Whole runs of the silent modes: the real update process and tasks, pumped on the GUI thread,
// against nginx on loopback. What the tray shows is sampled as the run goes.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "updater/core/thread_messages.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/mode_silent.h"
#include "updater/ui/notify_dlg.h"
#include "updater/ui/tray_pictures.h"
#include "updater/ui/ui_test_support.h"
#include "updater/ui/whole_run_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

// The silent window of the run; it clears the test's pointer when the process destroys it, and
// tells whether a note was still on screen then.
class WatchedSilent : public CModeSilent {
 public:
  WatchedSilent(const RunModeContext& c, WatchedSilent** self, bool* note_at_end)
      : CModeSilent(c, SilentEnvironment{nullptr, false, QRect(0, 0, 1920, 1040)}),
        self_(self),
        note_at_end_(note_at_end) {
    *self_ = this;
  }
  ~WatchedSilent() override {
    *note_at_end_ = IsNoteOnScreen();
    *self_ = nullptr;
  }

 private:
  WatchedSilent** self_;
  bool* note_at_end_;
};

class SilentRunTest : public testing::WholeRunTest {
 protected:
  SilentRunTest() : WholeRunTest("SilentRun") {}

  // A release with a file that takes about 2 s to download and an old file whose removal asks
  // first; `popup` goes into the description as it is.
  std::string Description(const std::string& popup) {
    Serve("core.bin", std::string(600 * 1024, 'c'));
    std::ofstream(dir_ / "app" / "old.txt") << "old";
    return "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION><SELFUPDATE>false</SELFUPDATE></GENERAL>"
           "<FILES>" +
           File("core.bin", "", true) + "<FILE name='old.txt'><ACTION type='delete'><LOCATION>" +
           (dir_ / "app" / "old.txt").string() +
           "</LOCATION><ASKUSER>true</ASKUSER></ACTION></FILE></FILES>" + popup + "</UPDATEINFO>";
  }

  void StartRun(const std::string& mode, const std::string& description) {
    windows_.Add(mode, [this](const RunModeContext& c) {
      return std::make_unique<WatchedSilent>(c, &silent_, &note_at_end_);
    });
    // A skin for the notifier, which shows the balloons where there is no tray host.
    QImage skin(300, 100, QImage::Format_RGB32);
    skin.fill(QColor(40, 90, 160));
    ASSERT_TRUE(skin.save(QString::fromStdString((dir_ / "skin.bmp").string())));
    ASSERT_NO_FATAL_FAILURE(StartProcess(
        description, mode,
        "[NOTIFY]\nSKIN=" + (dir_ / "skin.bmp").string() +
            "\nTITLERECT=12,6,260,30\nDESCRIPTIONRECT=12,36,288,92\nCLOSERECT=270,6,294,24\n"));
    ASSERT_TRUE(testing::WaitUntil([this] { return silent_ != nullptr; }));
    QObject::connect(&sampler_, &QTimer::timeout, [this] { Sample(); });
    sampler_.start(5);
  }

  // Keeps each new tooltip and each picture the tray showed.
  void Sample() {
    if (silent_ == nullptr) return;
    const TrayState& tray = silent_->Tray();
    if (tooltips_.empty() || tooltips_.back() != tray.tooltip) tooltips_.push_back(tray.tooltip);
    icons_.insert(tray.icon);
  }
  // Whether the tooltips' first lines follow `states` in order, from the first to the last, with
  // none but those. A state between two others may be passed too quickly to be sampled (its
  // messages handled in one go after a box), so it need not be seen.
  ::testing::AssertionResult TooltipsFollow(const std::vector<std::string>& states) const {
    size_t at = 0;
    std::string seen;
    for (const std::string& tip : tooltips_) {
      const std::string head = tip.substr(0, tip.find('\n'));
      seen += "[" + head + "]";
      while (at < states.size() && states[at] != head) ++at;
      if (at == states.size()) return ::testing::AssertionFailure() << "out of order: " << seen;
    }
    const std::string first = tooltips_.front().substr(0, tooltips_.front().find('\n'));
    if (first != states.front() || at != states.size() - 1) {
      return ::testing::AssertionFailure() << "not from first to last: " << seen;
    }
    return ::testing::AssertionSuccess();
  }
  bool AnyTooltipHas(const std::string& part) const {
    return std::any_of(tooltips_.begin(), tooltips_.end(),
                       [&](const std::string& tip) { return tip.find(part) != std::string::npos; });
  }
  std::vector<std::string> Balloons() const {
    std::vector<std::string> texts;
    for (const TrayBalloon& b : silent_->Tray().balloons) texts.push_back(b.text);
    return texts;
  }
  int PicturesBetween(int first, int last) const {
    return static_cast<int>(std::distance(icons_.lower_bound(first), icons_.upper_bound(last)));
  }
  void Post(std::uint32_t message, std::int64_t w, std::int64_t l = 0) {
    ASSERT_TRUE(PostWindowMessage(silent_->WindowId(), message, w, l));
  }

  WatchedSilent* silent_ = nullptr;
  bool note_at_end_ = false;
  QTimer sampler_;
  std::vector<std::string> tooltips_;
  std::set<int> icons_;
};

TEST_F(SilentRunTest, SilentAsksAnimatesAndWaitsForExitWithTheDescriptionsMenuItems) {
  Serve("open.bmp", "BM picture");
  const fs::path opened = dir_ / "opened";
  ASSERT_NO_FATAL_FAILURE(StartRun(
      "silent", Description("<POPUPMENU><ITEM><TEXT>Open till</TEXT><LOCATION>/usr/bin/touch"
                            "</LOCATION><PARAMETERS>" +
                            opened.string() + "</PARAMETERS><BITMAP>" + nginx_->Base() +
                            "/open.bmp</BITMAP></ITEM><ITEM><TEXT>-</TEXT></ITEM>"
                            "<ITEM><TEXT>Release notes</TEXT><LOCATION>" +
                            nginx_->Base() + "/notes.html</LOCATION></ITEM></POPUPMENU>")));
  std::string question;
  auto yes = testing::OnNextModal<CConfirmationDlg>([&](CConfirmationDlg& box) {
    question = box.windowTitle().toStdString();
    box.Button(kIdYesButton)->click();
  });
  ASSERT_TRUE(testing::WaitUntil([this] { return silent_ != nullptr && silent_->IsFinished(); }));
  Sample();
  EXPECT_EQ(question, "Delete file");
  EXPECT_FALSE(fs::exists(dir_ / "app" / "old.txt")) << "answered Yes";
  EXPECT_EQ(fs::file_size(dir_ / "app" / "core.bin"), 600u * 1024);

  EXPECT_TRUE(TooltipsFollow(
      {"Welcome to Updater!", "Downloading files...", "Installing...", "You are ready!"}));
  EXPECT_TRUE(AnyTooltipHas("Downloading files...\n")) << "the progress of the download";
  EXPECT_TRUE(AnyTooltipHas("\nTotal progress: "));
  EXPECT_EQ(tooltips_.back(), "You are ready!\nNew version: 2.0");
  EXPECT_GE(PicturesBetween(kIconDownloadFirst, kIconDownloadLast), 2) << "it animated";
  EXPECT_GE(PicturesBetween(kIconCheckFirst, kIconCheckLast), 1);
  EXPECT_GE(PicturesBetween(kIconInstallFirst, kIconInstallLast), 1);
  EXPECT_EQ(silent_->Tray().icon, kIconDone);
  EXPECT_EQ(Balloons(),
            (std::vector<std::string>{"Checking for new version...", "Downloading files...",
                                      "Installing...", "You are ready!\nNew version: 2.0"}));
  EXPECT_EQ(silent_->Notifier().GetDescription(), "You are ready!\nNew version: 2.0")
      << "without a tray host the notifier shows the balloons";
  EXPECT_TRUE(testing::SaveScreenshot(silent_->Notifier(), "silent_run_notifier"));

  // The run waits for Exit; the menu now holds the description's items.
  QTest::qWait(300);
  EXPECT_FALSE(ended_);
  ASSERT_NO_FATAL_FAILURE(Post(WMU_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP));
  ASSERT_TRUE(testing::WaitUntil([this] { return silent_->Tray().menus_shown == 1; }));
  std::vector<std::string> items;
  for (const TrayMenuItem& item : silent_->Tray().menu) {
    items.push_back(item.IsSeparator() ? "-" : item.text);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"About Updater...", "-", "Open till", "-",
                                             "Release notes", "Exit"}));
  EXPECT_EQ(fs::path(silent_->Tray().menu[2].bitmap).filename(), "open.bmp");
  EXPECT_TRUE(fs::exists(silent_->Tray().menu[2].bitmap)) << "downloaded with the release";

  ASSERT_NO_FATAL_FAILURE(Post(WM_COMMAND, kCommandPopupFirst));
  EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(opened); })) << "the item's program ran";
  EXPECT_FALSE(ended_);
  ASSERT_NO_FATAL_FAILURE(Post(WM_COMMAND, kCommandExit));
  ASSERT_TRUE(testing::WaitUntil([this] { return ended_; }));
  EXPECT_EQ(silent_, nullptr) << "the process destroyed its window";
}

// After the last question the finish note is seen: the run goes on with its icon while the note
// shows, and ends once the note is gone (here closed with a click on its close area).
TEST_F(SilentRunTest, SilentEndsOnlyOnceItsFinishNoteIsGone) {
  ASSERT_NO_FATAL_FAILURE(StartRun("silent", Description("")));
  auto yes = testing::OnNextModal<CConfirmationDlg>(
      [&](CConfirmationDlg& box) { box.Button(kIdYesButton)->click(); });
  ASSERT_TRUE(testing::WaitUntil([this] { return ended_ || silent_->IsFinished(); }));
  EXPECT_FALSE(fs::exists(dir_ / "app" / "old.txt")) << "the question was answered";
  auto fully_shown = [this] {
    const CNotifyDlg& note = silent_->Notifier();
    return note.CurrentAlpha() == note.MaximumAlpha() &&
           note.IsTimerRunning(CNotifyDlg::kShowTimer);
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return ended_ || fully_shown(); }));
  ASSERT_FALSE(ended_) << "the run ended while its finish note was on screen";
  EXPECT_EQ(silent_->Notifier().GetDescription(), "You are ready!\nNew version: 2.0");
  EXPECT_TRUE(silent_->Tray().visible);
  EXPECT_EQ(silent_->Tray().icon, kIconDone);
  EXPECT_TRUE(testing::SaveScreenshot(silent_->Notifier(), "silent_run_finish_note"));

  QTest::mouseClick(&silent_->Notifier(), Qt::LeftButton, {}, QPoint(280, 12));
  ASSERT_TRUE(testing::WaitUntil([this] { return ended_; }));
  EXPECT_EQ(silent_, nullptr);
  EXPECT_FALSE(note_at_end_) << "the note was gone before the run ended";
}

TEST_F(SilentRunTest, VerySilentShowsNothingAnswersYesAndEndsByItself) {
  ASSERT_NO_FATAL_FAILURE(StartRun("verysilent", Description("")));
  auto no_box = testing::OnNextModal<QDialog>([](QDialog& d) {
    ADD_FAILURE() << "a box opened: " << d.windowTitle().toStdString();
    d.reject();
  });
  std::vector<std::string> balloons;
  QObject::connect(&sampler_, &QTimer::timeout, [&] {
    if (silent_ != nullptr) balloons = Balloons();
  });
  ASSERT_TRUE(testing::WaitUntil([this] { return ended_; }));
  EXPECT_EQ(silent_, nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "app" / "old.txt")) << "the question was answered Yes";
  EXPECT_EQ(fs::file_size(dir_ / "app" / "core.bin"), 600u * 1024);
  EXPECT_TRUE(balloons.empty());
  EXPECT_GE(PicturesBetween(kIconDownloadFirst, kIconDownloadLast), 2);
  // The last state stays: verysilent writes no finish text.
  EXPECT_TRUE(TooltipsFollow({"Welcome to Updater!", "Downloading files...", "Installing..."}) ||
              TooltipsFollow({"Welcome to Updater!", "Downloading files..."}));
  EXPECT_TRUE(AnyTooltipHas("\nTotal progress: "));
}

}  // namespace
}  // namespace brelvo
