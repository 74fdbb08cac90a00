// Whole runs of the wizard: the real update process and tasks, pumped on the GUI thread, against
// nginx serving the update description, its HTML message and the files.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTest>
#include <QWebEngineView>
#include <filesystem>
#include <map>

#include "updater/core/thread_messages.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/ui_test_support.h"
#include "updater/ui/whole_run_fixture.h"
#include "updater/ui/wizard_page_check.h"
#include "updater/ui/wizard_page_finish.h"
#include "updater/ui/wizard_page_html_message.h"
#include "updater/ui/wizard_page_license.h"
#include "updater/ui/wizard_page_progress.h"
#include "updater/ui/wizard_page_select_update.h"
#include "updater/ui/wizard_page_welcome.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The wizard of the run, journaling each WMU_TASK_START it receives and each page change.
class JournalingSheet : public CModeFullSheet {
 public:
  // `journal` is kept as a bare pointer and written to for as long as the sheet lives, so it must
  // outlive the sheet. The fixture's own vector does, and can still be read after the window is
  // gone.
  JournalingSheet(const RunModeContext& c, std::vector<std::string>* journal)
      : CModeFullSheet(c.process, c.task), journal_(journal) {
    // With a count of 3 the HTML page's countdown takes about 600 ms, long enough for each number
    // to be sampled and short enough for a test.
    HtmlMessagePage()->SetTickForTests(200ms);
  }
  // The start is noted before the base class handles the message and the page after it, so a page
  // shown by a task start follows that start in the journal. A page change made outside this
  // handler, such as one made directly by a button, leaves no line.
  void OnWindowMessage(const ThreadMessage& m) override {
    if (m.message == WMU_TASK_START) journal_->push_back("start " + std::to_string(m.wparam));
    CModeFullPage* before = ActivePage();
    CModeFullSheet::OnWindowMessage(m);
    if (ActivePage() != before) journal_->push_back("page " + PageName(ActivePage()));
  }
  // Gives "?" for a null pointer or a page outside the table, so an unexpected page shows up in
  // the journal instead of failing here.
  std::string PageName(const CModeFullPage* page) const {
    const std::map<const CModeFullPage*, std::string> names = {
        {WelcomePage(), "welcome"}, {CheckPage(), "check"},         {HtmlMessagePage(), "html"},
        {LicensePage(), "license"}, {SelectUpdatePage(), "select"}, {DownloadPage(), "download"},
        {InstallPage(), "install"}, {FinishPage(), "finish"},       {RollbackPage(), "rollback"}};
    auto it = names.find(page);
    return it == names.end() ? "?" : it->second;
  }

 private:
  std::vector<std::string>* journal_;
};

class WizardRunTest : public testing::WholeRunTest {
 protected:
  WizardRunTest() : WholeRunTest("WizardRun") {}

  // Starts the run in the full mode, its wizard journaling what it is told.
  void StartRun(const std::string& description) {
    // The factory has to be registered before the process starts, because the window is made from
    // it during the run.
    windows_.Add("full", [this](const RunModeContext& c) {
      auto sheet = std::make_unique<JournalingSheet>(c, &journal_);
      sheet_ = sheet.get();
      // The caller owns the returned sheet, and this fixture only watches it. Clearing the pointer
      // on destruction lets the waits and the final check see that the window is gone.
      QObject::connect(sheet.get(), &QObject::destroyed, [this] { sheet_ = nullptr; });
      return sheet;
    });
    // A fatal failure inside a helper ends only that helper, so the macro is needed to stop here
    // as well.
    ASSERT_NO_FATAL_FAILURE(StartProcess(description, "full"));
    ASSERT_TRUE(testing::WaitUntil([this] { return sheet_ != nullptr; }));
  }

  // Whether the page became active (within 20 s).
  [[nodiscard]] bool WaitForPage(CModeFullPage* page) {
    // The pointer is tested on every poll, since the process may destroy the window while the wait
    // pumps events.
    return testing::WaitUntil([&] { return sheet_ != nullptr && sheet_->ActivePage() == page; });
  }
  [[nodiscard]] bool WaitForNext() {
    // The tests take an enabled Next as the sign that the page's step is over, for example that a
    // download has ended.
    return testing::WaitUntil(
        [&] { return sheet_ != nullptr && sheet_->NextButton()->isEnabled(); });
  }
  // The state is asserted first because a click on a disabled button would simply have no effect
  // and the failure would surface later, at some wait. The click lands 8 pixels from the left
  // edge, where a radio button has its indicator; its widget may be much wider than its text.
  void Press(QAbstractButton* button) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  // Besides saving the picture, checks that no placeholder is left unfilled in the window. Both
  // checks are non-fatal, so a bad page doesn't end the run.
  void Shot(const char* name) {
    EXPECT_TRUE(testing::LeftoverPlaceholders(*sheet_).isEmpty()) << name;
    EXPECT_TRUE(testing::SaveScreenshot(*sheet_, QStringLiteral("run_%1").arg(name)));
  }

  // Not owned; null until the factory has run and again once the sheet is destroyed.
  JournalingSheet* sheet_ = nullptr;
  std::vector<std::string> journal_;
};

// The description holds a message, a license and sections, so each optional page has something to
// show. The forced run below leaves these out and goes from the check page straight to the
// download.
TEST_F(WizardRunTest, AWholeRunShowsEachPageOnItsTaskStartAndInstallsTheChosenSection) {
  Serve("news.html", "<html><head><title>News</title></head><body>What is new</body></html>");
  // The size matters: the download must still be running when Cancel is pressed and the question
  // answered.
  Serve("core.bin", std::string(600 * 1024, 'c'));  // about 2 s through the slow path
  Serve("reports.bin", "reports");
  ASSERT_NO_FATAL_FAILURE(StartRun(
      "<UPDATEINFO><HTMLMESSAGE><URL>" + nginx_->Base() +
      "/news.html</URL><TIME>3</TIME>"
      "</HTMLMESSAGE><GENERAL><VERSION>2.0</VERSION><SELFUPDATE>false</SELFUPDATE>"
      "<LICENSE>Use this till with care.</LICENSE></GENERAL>"
      "<FEATURES><FEATURE><TEXT>Faster tills</TEXT><LINK>" +
      nginx_->Base() +
      "/news.html</LINK>"
      "</FEATURE><FEATURE><TEXT>Daily reports</TEXT></FEATURE></FEATURES>"
      "<FILES>" +
      File("core.bin", "core", true) + File("reports.bin", "reports", false) +
      "</FILES><SECTIONS><SECTION name='core' title='Core' version='2.0' description='The till'/>"
      "<SECTION name='reports' title='Reports' version='2.0' description='Daily sums'/>"
      "</SECTIONS></UPDATEINFO>"));

  ASSERT_TRUE(WaitForPage(sheet_->WelcomePage()));
  ASSERT_TRUE(WaitForNext());
  Shot("welcome");
  Press(sheet_->NextButton());

  ASSERT_TRUE(WaitForPage(sheet_->CheckPage()));
  ASSERT_TRUE(WaitForNext());
  EXPECT_EQ(sheet_->CheckPage()->StatusControl()->Text(), "New version (2.0) available!");
  EXPECT_TRUE(sheet_->CheckPage()->FeatureLabel(1)->isVisibleTo(sheet_->CheckPage()));
  Shot("check");

  // Declared before the timer, whose slot refers to it, so that it is destroyed after the timer.
  QStringList countdown;
  QTimer sample;
  // Adds the button's text only when it differs from the last one kept: at a 5 ms sample and a 200
  // ms tick, "Next (3)" is seen some 40 times but stored once. The enabled state is part of the
  // text, so a button enabled too early would show as "Next (1) enabled".
  auto take = [&] {
    if (sheet_ == nullptr || sheet_->ActivePage() != sheet_->HtmlMessagePage()) return;
    QString shown = sheet_->NextButton()->text();
    if (sheet_->NextButton()->isEnabled()) shown += " enabled";
    if (countdown.isEmpty() || countdown.back() != shown) countdown << shown;
  };
  QObject::connect(&sample, &QTimer::timeout, take);
  // Sampling starts before the press that leads to the HTML page, or the first number could be
  // missed.
  sample.start(5);
  Press(sheet_->NextButton());
  ASSERT_TRUE(WaitForPage(sheet_->HtmlMessagePage()));
  ASSERT_TRUE(WaitForNext());
  take();  // the last state, whatever the sampling saw
  sample.stop();
  EXPECT_EQ(countdown, (QStringList{"Next (3)", "Next (2)", "Next (1)", "Next enabled"}));
  // The title comes from the served document, so it shows that the page was really loaded from the
  // server.
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return sheet_->HtmlMessagePage()->View()->title() == QStringLiteral("News"); }));
  // The title can be known before the body is drawn; the pause gives the screenshot its content.
  QTest::qWait(300);
  Shot("html_message");
  Press(sheet_->NextButton());

  ASSERT_TRUE(WaitForPage(sheet_->LicensePage()));
  CModeFullPropLicense* license = sheet_->LicensePage();
  EXPECT_TRUE(license->NotAgreeButton()->isChecked());
  EXPECT_FALSE(sheet_->NextButton()->isEnabled());
  EXPECT_EQ(license->LicenseText()->toPlainText(), "Use this till with care.");
  Press(license->AgreeButton());
  ASSERT_TRUE(WaitForNext());
  Shot("license");
  Press(sheet_->NextButton());

  ASSERT_TRUE(WaitForPage(sheet_->SelectUpdatePage()));
  CTreeUpdater* tree = sheet_->SelectUpdatePage()->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Reports");
  // An item view takes mouse events on its viewport, so the click is sent there and not to the
  // tree itself.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->CheckBoxRect(tree->topLevelItem(1)).center());
  EXPECT_FALSE(CTreeUpdater::IsItemChecked(tree->topLevelItem(1)));
  Shot("select_update");
  Press(sheet_->NextButton());

  ASSERT_TRUE(WaitForPage(sheet_->DownloadPage()));
  EXPECT_FALSE(sheet_->NextButton()->isEnabled()) << "the download is still running";
  bool asked = false;
  // Set up before the press, because the modal box holds up the code that opened it until it is
  // answered.
  auto no = testing::OnNextModal<CConfirmationDlg>([&](CConfirmationDlg& d) {
    asked = true;
    QTest::mouseClick(d.Button(kIdNoButton), Qt::LeftButton);
  });
  Press(sheet_->CancelButton());
  // Without this check the test would also pass if Cancel did nothing at all.
  EXPECT_TRUE(asked);
  ASSERT_TRUE(WaitForNext());  // No: the download went on to its end
  Shot("download");
  Press(sheet_->NextButton());

  ASSERT_TRUE(WaitForPage(sheet_->InstallPage()));
  ASSERT_TRUE(WaitForNext());
  Shot("install");
  Press(sheet_->NextButton());

  ASSERT_TRUE(WaitForPage(sheet_->FinishPage()));
  EXPECT_FALSE(sheet_->CancelButton()->isEnabled());
  EXPECT_EQ(sheet_->FinishPage()->ExplanationControl()->Text().toStdString(),
            name_ +
                " has been updated successfully.\n\nClick Finish to close Updater and go on "
                "using " +
                name_ + ".");
  EXPECT_FALSE(sheet_->FinishPage()->ShortcutsBox()->isVisibleTo(sheet_->FinishPage()));
  Shot("finish");
  Press(sheet_->FinishButton());
  // From here on the sheet may be gone, so the remaining checks use the journal and the disk only.
  ASSERT_TRUE(testing::WaitUntil([this] { return ended_; }));
  EXPECT_EQ(sheet_, nullptr) << "the process destroyed its window";

  // The numbers are the wParam of each task start; 4 doesn't occur in this run. Welcome and finish
  // are absent because neither was entered while a window message was being handled.
  EXPECT_EQ(journal_,
            (std::vector<std::string>{"start 1", "page check", "start 2", "page html", "start 3",
                                      "page license", "start 5", "page select", "start 6",
                                      "page download", "start 7", "page install"}))
      << "no page without its task start, in order";
  EXPECT_EQ(fs::file_size(dir_ / "app" / "core.bin"), 600u * 1024);
  EXPECT_FALSE(fs::exists(dir_ / "app" / "reports.bin")) << "the unticked section";
}

// Tries Cancel, Escape and a close event on each page between welcome and finish; none may end the
// run or open a box.
TEST_F(WizardRunTest, AForcedUpdateCannotBeCancelledBeforeTheFinishPage) {
  Serve("core.bin", "core");
  ASSERT_NO_FATAL_FAILURE(
      StartRun("<UPDATEINFO><GENERAL><VERSION>2.0</VERSION><SELFUPDATE>false</SELFUPDATE>"
               "<FORCEUPDATE>true</FORCEUPDATE></GENERAL><FILES>" +
               File("core.bin", "", false) + "</FILES></UPDATEINFO>"));
  // The welcome page comes before the description is read: nothing is forced yet.
  ASSERT_TRUE(WaitForPage(sheet_->WelcomePage()));
  ASSERT_TRUE(WaitForNext());
  EXPECT_TRUE(sheet_->CancelButton()->isEnabled());
  Press(sheet_->NextButton());
  // Rejecting the box after noting the failure lets the run continue instead of hanging in a modal
  // loop.
  auto no_box = testing::OnNextModal<QDialog>([](QDialog& d) {
    ADD_FAILURE() << "a box opened: " << d.windowTitle().toStdString();
    d.reject();
  });
  // The list type is spelled out because the pages are of different classes and share only the
  // base pointer.
  for (CModeFullPage* page : std::initializer_list<CModeFullPage*>{
           sheet_->CheckPage(), sheet_->DownloadPage(), sheet_->InstallPage()}) {
    ASSERT_TRUE(WaitForPage(page));
    ASSERT_TRUE(WaitForNext());
    const std::string name = sheet_->PageName(page);
    EXPECT_FALSE(sheet_->CancelButton()->isEnabled()) << name;
    QTest::keyClick(sheet_, Qt::Key_Escape);
    QCloseEvent close;
    QCoreApplication::sendEvent(sheet_, &close);
    // Gives messages posted by the key or the close event time to run, so that an end they caused
    // would show in `ended_`.
    QTest::qWait(50);
    EXPECT_FALSE(ended_) << name;
    Shot(("forced_" + name).c_str());
    Press(sheet_->NextButton());
  }
  ASSERT_TRUE(WaitForPage(sheet_->FinishPage()));
  EXPECT_FALSE(sheet_->CancelButton()->isEnabled());
  QCloseEvent close;  // on the finish page, closing the window finishes the run
  QCoreApplication::sendEvent(sheet_, &close);
  ASSERT_TRUE(testing::WaitUntil([this] { return ended_; }));
  // The served content "core" is four bytes long, so the forced run did install the file.
  EXPECT_EQ(fs::file_size(dir_ / "app" / "core.bin"), 4u);
}

}  // namespace
}  // namespace brelvo
