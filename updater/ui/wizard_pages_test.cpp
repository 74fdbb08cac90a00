/*
 * Drives the wizard's pages as the update process and a user would: messages start and complete
 * tasks, clicks press the buttons, and the tests check the controls, the messages posted back and
 * the values left in the stores. Most tests first describe an update, then open the sheet at a
 * task and look at the page it shows. Settings, language and update data are singletons, so a test
 * that needs a second description resets them and drops the sheet first. Many steps also save a
 * screenshot.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <fstream>

#include "updater/core/language.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/wizard_page_check.h"
#include "updater/ui/wizard_page_finish.h"
#include "updater/ui/wizard_page_html_message.h"
#include "updater/ui/wizard_page_license.h"
#include "updater/ui/wizard_page_select_update.h"
#include "updater/ui/wizard_page_welcome.h"
#include "updater/ui/wizard_test_support.h"
#include "updater/update/installed_sections.h"

namespace brelvo {
namespace {

using testing::Posts;

// Adds shortcuts to the wanted page and a temporary folder, which QTemporaryDir removes with its
// files after each test.
class PagesTest : public testing::WizardTest {
 protected:
  // Opens the sheet and lets the process start `task`.
  void OpenAt(int task) {
    Open(TASK_INIT);
    Send(WMU_TASK_START, task);
  }
  // From the install page on to the finish page.
  void ToFinishPage() {
    Open(TASK_INIT);
    Send(WMU_TASK_START, TASK_INSTALL);
    Send(WMU_TASK_COMPLETE, TASK_INSTALL);
    // Completing the install leaves its page up; the click on Next leads to the finish page.
    Click(sheet_->NextButton());
  }
  // Writes `html` as `name` in the test's folder; its path.
  QString WritePage(const QString& name, const char* html) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(html);
    return path;
  }
  QTemporaryDir dir_;
};

// A picture of exactly the wanted size is used, and one a single pixel too wide gives way to the
// built-in one: 164 against 165 for the large logo, 435 against 436 for the small one. The heights
// stay right in both cases.
TEST_F(PagesTest, SettingsPicturesServeOnlyAtTheirExactSize) {
  auto picture = [&](const char* name, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(dir_.filePath(name));
    return dir_.filePath(name).toStdString();
  };
  struct Case {
    int large_width, small_width;
    bool own_large, own_small;
  };
  for (const Case& c : {Case{164, 435, true, true}, Case{165, 436, false, false}}) {
    const std::string ini = dir_.filePath("updater.ini").toStdString();
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the settings are read from it.
    std::ofstream(ini) << "[UPDATER]\nLOGOLARGE=" << picture("large.png", c.large_width, 314)
                       << "\nLOGOSMALL=" << picture("small.png", c.small_width, 58)
                       << "\n[APPLICATION]\nNAME=Till\n";
    CSettings::GetInstance().ReadSettingsFile(ini);
    Describe("");
    OpenAt(TASK_CHECKVERSION);
    // The test's pictures are plain red, so one pixel near the corner tells them from the built-in
    // ones.
    auto red = [](const QImage& img, int x, int y) { return img.pixelColor(x, y) == Qt::red; };
    EXPECT_EQ(red(sheet_->WelcomePage()->Watermark().toImage(), 5, 5), c.own_large);
    EXPECT_EQ(red(sheet_->FinishPage()->Watermark().toImage(), 5, 5), c.own_large);
    EXPECT_EQ(red(sheet_->grab().toImage(), 5, 5), c.own_small) << "the header";
    // The welcome page loads its picture on construction, so the next case needs a new sheet.
    sheet_.reset();
  }
}

// Three features, the middle one without a link, cover both looks of a label; the labels beyond
// the third must stay hidden.
TEST_F(PagesTest, CheckPageShowsTheNewVersionAndItsFeatureLinks) {
  Describe(
      "<FEATURES><FEATURE><TEXT>Faster tills</TEXT><LINK>http://127.0.0.1/a</LINK></FEATURE>"
      "<FEATURE><TEXT>Receipts</TEXT></FEATURE>"
      "<FEATURE><TEXT>Cards</TEXT><LINK>http://127.0.0.1/c</LINK></FEATURE></FEATURES>");
  OpenAt(TASK_CHECKVERSION);
  CModeFullPropCheck* page = sheet_->CheckPage();
  // The features wait for the check to complete, even though the description already holds them.
  EXPECT_FALSE(page->FeaturesCaption()->isVisibleTo(page));
  Send(WMU_TASK_COMPLETE, TASK_CHECKVERSION);
  EXPECT_EQ(page->StatusControl()->Text(), "New version (2.0) available!");
  EXPECT_TRUE(page->FeaturesCaption()->isVisibleTo(page));
  EXPECT_EQ(page->FeaturesCaption()->Text(), "New features:\n");
  const char* texts[] = {"  \u00bb Faster tills", "  \u00bb Receipts", "  \u00bb Cards"};
  for (int i = 0; i < CModeFullPropCheck::kFeatureLabels; ++i) {
    CHyperlinkLabel* label = page->FeatureLabel(i);
    EXPECT_EQ(label->isVisibleTo(page), i < 3) << i;
    if (i < 3) {
      EXPECT_EQ(label->text().toStdString(), texts[i]);
    }
  }
  EXPECT_EQ(page->FeatureLabel(0)->Url(), "http://127.0.0.1/a");
  EXPECT_EQ(page->FeatureLabel(1)->CurrentColor(), QColor(0, 0, 0)) << "no link: plain";
  EXPECT_EQ(page->FeatureLabel(1)->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(testing::SaveScreenshot(*sheet_, "wizard_check_features"));

  // The same steps without a feature list: completing the check must leave the caption hidden. The
  // reset drops the first description.
  sheet_.reset();
  ResetSingletonsForTests();
  Describe("");
  OpenAt(TASK_CHECKVERSION);
  Send(WMU_TASK_COMPLETE, TASK_CHECKVERSION);
  EXPECT_FALSE(sheet_->CheckPage()->FeaturesCaption()->isVisibleTo(sheet_->CheckPage()));
}

// Next counts down from the description's time and is enabled only at the end; a time of 0 enables
// it at once.
TEST_F(PagesTest, HtmlMessageHoldsNextBackForItsTime) {
  const QString html =
      WritePage("news.html",
                "<html><head><title>News</title></head><body><h1>What is new</h1></body></html>");
  const std::string url = "file:" + html.toStdString();
  Describe("<HTMLMESSAGE><URL>" + url + "</URL><TIME>3</TIME></HTMLMESSAGE>");
  Open(TASK_INIT);
  // One count lasts 150 ms here, so the countdown from 3 takes about 450 ms.
  sheet_->HtmlMessagePage()->SetTickForTests(std::chrono::milliseconds(150));
  QStringList seen;
  QTimer sample;
  // Notes the button's state only when it differs from the last one noted. A 5 ms sample sees each
  // 150 ms count about thirty times but keeps it once.
  auto take = [&] {
    QString shown = sheet_->NextButton()->text();
    if (sheet_->NextButton()->isEnabled()) shown += " enabled";
    if (seen.isEmpty() || seen.back() != shown) seen << shown;
  };
  QObject::connect(&sample, &QTimer::timeout, take);
  sample.start(5);
  Send(WMU_TASK_START, TASK_HTMLMESSAGE);
  QWebEngineView* view = sheet_->HtmlMessagePage()->View();
  ASSERT_NE(view, nullptr);
  QSignalSpy loaded(view, &QWebEngineView::loadFinished);
  // wait() returns true only for a further signal, so a load that the spy has already caught is
  // looked for first.
  ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(20000));
  // The one argument of loadFinished tells whether the page was loaded.
  EXPECT_TRUE(loaded.first().first().toBool());
  EXPECT_TRUE(testing::WaitUntil([&] { return view->title() == "News"; }, 5000));
  ASSERT_TRUE(testing::WaitUntil([&] { return sheet_->NextButton()->isEnabled(); }, 5000));
  take();  // the last state, whatever the sampling saw
  sample.stop();
  // The list has to match exactly: a skipped number, or a button enabled during the count, would
  // change it.
  EXPECT_EQ(seen, (QStringList{"Next (3)", "Next (2)", "Next (1)", "Next enabled"}));
  QTest::qWait(300);  // the first frame after the load
  EXPECT_TRUE(testing::SaveScreenshot(*sheet_, "wizard_html_message"));
  Click(sheet_->NextButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_STARTNEXTTASK)}))
      << "a shown message page goes on without completing its task";

  // The second round needs its own description, so the sheet goes first and then the stores are
  // reset.
  sheet_.reset();
  ResetSingletonsForTests();
  Describe("<HTMLMESSAGE><URL>" + url + "</URL><TIME>0</TIME></HTMLMESSAGE>");
  OpenAt(TASK_HTMLMESSAGE);
  EXPECT_TRUE(sheet_->NextButton()->isEnabled()) << "nothing to wait for";
  EXPECT_EQ(sheet_->NextButton()->text(), "Next");
}

// The message page opens in the wizard's own window: on a display it is not made again (a new
// id, shown at another place, empty for a moment). updater_ui_test_x11 runs this on an X server.
TEST_F(PagesTest, HtmlMessageOpensInTheWizardsWindow) {
  const QString html = WritePage(
      "news.html", "<html><body style='background:#00c000'><h1>What is new</h1></body></html>");
  Describe("<HTMLMESSAGE><URL>" + html.toStdString() + "</URL><TIME>0</TIME></HTMLMESSAGE>");
  Open(TASK_INIT);
  // The window has to be on the display before its id and position are taken for the comparison.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
  const WId window = sheet_->winId();
  const QPoint at = sheet_->mapToGlobal(QPoint(0, 0));
  Send(WMU_TASK_START, TASK_HTMLMESSAGE);
  QWebEngineView* view = sheet_->HtmlMessagePage()->View();
  ASSERT_NE(view, nullptr);
  QSignalSpy loaded(view, &QWebEngineView::loadFinished);
  ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(20000));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
  // Putting a web view into a window that is already shown can make Qt create the native window
  // anew, and it would then have another id.
  EXPECT_EQ(sheet_->winId(), window);
  EXPECT_EQ(sheet_->mapToGlobal(QPoint(0, 0)), at);
}

TEST(HtmlMessageAddress, PathsOpenAsFilesAndAddressesAsWritten) {
  // A relative path is resolved against the current folder and tidied: "notes/../news.html"
  // becomes news.html in this folder.
  const QString here = QDir::currentPath();
  const struct {
    std::string url;
    QString want;
  } cases[] = {
      {"http://127.0.0.1/news.html", "http://127.0.0.1/news.html"},
      {"file:///srv/news.html", "file:///srv/news.html"},
      {"about:blank", "about:blank"},
      {"www.example.invalid/news.html", "http://www.example.invalid/news.html"},
      {"/srv/notes/news.html", "file:///srv/notes/news.html"},
      {"\\srv\\notes\\news.html", "file:///srv/notes/news.html"},
      {" /srv/a b.html ", "file:///srv/a%20b.html"},
      {"notes/../news.html", "file://" + here + "/news.html"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Fully encoded, because toString's default form would show %20 as a space again.
    EXPECT_EQ(HtmlMessageAddress(c.url).toString(QUrl::FullyEncoded), c.want) << c.url;
  }
}

// A description that names the page by its path, as a deployer writes it for a local file.
TEST_F(PagesTest, HtmlMessageGivenAsAPlainPathShowsThePage) {
  const QString html = WritePage(
      "news.html", "<html><body style='background:#00c000'><h1>What is new</h1></body></html>");
  Describe("<HTMLMESSAGE><URL>" + html.toStdString() + "</URL><TIME>0</TIME></HTMLMESSAGE>");
  OpenAt(TASK_HTMLMESSAGE);
  QWebEngineView* view = sheet_->HtmlMessagePage()->View();
  ASSERT_NE(view, nullptr);
  QSignalSpy loaded(view, &QWebEngineView::loadFinished);
  ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(20000));
  EXPECT_TRUE(loaded.first().first().toBool());
  // The path must have become the same file address that Qt builds from it.
  EXPECT_EQ(view->url(), QUrl::fromLocalFile(html));
  // Looks at the middle of the view, 5 pixels above its lower edge, where the page's green
  // background shows below the heading.
  auto green = [&] {
    const QImage shot = view->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() - 5) == QColor(0, 0xc0, 0);
  };
  // Polled, since the end of the load does not mean that the first frame has been drawn.
  EXPECT_TRUE(testing::WaitUntil(green, 10000)) << "the page is drawn, not left blank";
  EXPECT_TRUE(testing::SaveScreenshot(*sheet_, "wizard_html_message_path"));
}

// Next follows the two buttons in both directions: accepting enables it and declining again
// disables it. Unlike the message page, this page completes its task when Next is clicked.
TEST_F(PagesTest, LicenceOpensDeclinedAndOnlyAcceptingEnablesNext) {
  Describe("", "<LICENSE>You may use this till.</LICENSE>");
  OpenAt(TASK_LICENSE);
  CModeFullPropLicense* page = sheet_->LicensePage();
  EXPECT_EQ(page->LicenseText()->toPlainText(), "You may use this till.");
  EXPECT_EQ(page->AgreeButton()->text(), "I accept the agreement");
  EXPECT_TRUE(page->NotAgreeButton()->isChecked());
  EXPECT_FALSE(sheet_->NextButton()->isEnabled());
  EXPECT_TRUE(testing::SaveScreenshot(*sheet_, "wizard_license"));
  Click(page->AgreeButton());
  EXPECT_TRUE(sheet_->NextButton()->isEnabled());
  Click(page->NotAgreeButton());
  EXPECT_FALSE(sheet_->NextButton()->isEnabled());
  Click(page->AgreeButton());
  Click(sheet_->NextButton());
  // The whole list is compared, so switching between the two buttons must not have posted
  // anything.
  EXPECT_EQ(Posted(), (Posts{{WMU_TASK_COMPLETE, TASK_LICENSE, 0}}));
}

// Covers which sections are listed, what a click shows and which flags Next stores. The sections
// differ in one respect each: nested, unticked, disabled, version 0.0, already installed, and two
// with the same title.
TEST_F(PagesTest, SelectUpdateListsNewerTopSectionsAndStoresTheTicks) {
  Describe(
      "<SECTIONS>"
      "<SECTION name='core' title='Core' version='2.0' description='The till' "
      "url='http://127.0.0.1/core'>"
      "<SECTION name='nested' title='Nested' version='2.0'/></SECTION>"
      "<SECTION name='reports' title='Reports' version='1.5' check='false' description='Sums'/>"
      "<SECTION name='extras' title='Extras' version='1.1' enabled='false'/>"
      "<SECTION name='old' title='Old' version='0.0'/>"
      "<SECTION name='same' title='Same' version='1.4'/>"
      "<SECTION name='docs1' title='Docs' version='1.0' check='false'/>"
      "<SECTION name='docs2' title='Docs' version='1.0'/>"
      "</SECTIONS>");
  // 1.4 equals the installed 1.4.0, so "same" is left out, while "reports" at 1.5 is newer than
  // 1.4. The others have no installed version; against that 1.1 counts as newer and 0.0 does not.
  CInstalledSections::GetInstance().SetVersion("same", "1.4.0");
  CInstalledSections::GetInstance().SetVersion("reports", "1.4");
  OpenAt(TASK_SELECTUPDATE);
  CModeFullPropSelectUpdate* page = sheet_->SelectUpdatePage();
  CTreeUpdater* tree = page->Tree();
  QStringList listed;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) listed << tree->topLevelItem(i)->text(0);
  EXPECT_EQ(listed, (QStringList{"Core", "Reports", "Extras", "Docs", "Docs"}))
      << "nested sections and those no newer than installed are left out";
  EXPECT_TRUE(tree->IsAlwaysExpanded());
  EXPECT_TRUE(sheet_->NextButton()->isEnabled());
  EXPECT_EQ(page->SectionTitle()->Text(), "Core") << "the store's first section";
  EXPECT_EQ(page->SectionDescription()->Text(), "The till");
  EXPECT_TRUE(page->MoreInfo()->isVisibleTo(page));
  EXPECT_EQ(page->MoreInfo()->Url(), "http://127.0.0.1/core");
  EXPECT_EQ(page->MoreInfo()->text(), "More information...");
  EXPECT_TRUE(testing::SaveScreenshot(*sheet_, "wizard_select_update"));

  // The centre of an item's check box. A click there changes the tick and also shows the section,
  // as the checks below expect.
  auto box = [&](int i) { return tree->CheckBoxRect(tree->topLevelItem(i)).center(); };
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box(1));  // tick Reports
  EXPECT_EQ(page->SectionTitle()->Text(), "Reports");
  EXPECT_EQ(page->SectionDescription()->Text(), "Sums");
  EXPECT_FALSE(page->MoreInfo()->isVisibleTo(page)) << "no address";
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box(0));  // clear Core
  // The click must change nothing: "extras" is still expected as selected below.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box(2));  // Extras: disabled
  // The second Docs is ticked from the start. Flags are stored by title, so ticking the first one
  // as well gives both sections the same value.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box(3));  // the first Docs: tick
  Click(sheet_->NextButton());
  EXPECT_EQ(Posted(), (Posts{{WMU_TASK_COMPLETE, TASK_SELECTUPDATE, 0}}));
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  std::map<std::string, bool> selected;
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    // Keyed by name, because the two Docs sections could not be told apart by title.
    selected[info.GetSection(i).GetName()] = info.GetSection(i).GetSelected();
  }
  // Only "core" was cleared. "nested", "old" and "same" have no item in the tree, so Next leaves
  // their flags as they were.
  EXPECT_EQ(selected, (std::map<std::string, bool>{{"core", false},
                                                   {"nested", true},
                                                   {"reports", true},
                                                   {"extras", true},
                                                   {"old", true},
                                                   {"same", true},
                                                   {"docs1", true},
                                                   {"docs2", true}}));
}

// A description longer than its box scrolls inside the box, from its first line; a short one
// shows without a scroll bar.
TEST_F(PagesTest, SelectUpdateScrollsALongDescriptionInItsBox) {
  std::string long_text;
  // Twelve sentences need far more lines than the box can show.
  for (int i = 1; i <= 12; ++i) {
    long_text += "Step " + std::to_string(i) + " of the set-up of the receipt designer. ";
  }
  Describe("<SECTIONS><SECTION name='core' title='Core' version='2.0' description='" + long_text +
           "'/><SECTION name='docs' title='Docs' version='2.0' description='Manuals'/>"
           "</SECTIONS>");
  OpenAt(TASK_SELECTUPDATE);
  CModeFullPropSelectUpdate* page = sheet_->SelectUpdatePage();
  QScrollArea* box = page->SectionDescriptionBox();
  QScrollBar* bar = box->verticalScrollBar();
  EXPECT_EQ(box->geometry(), DluRect(179, 71, 90, 52));
  EXPECT_TRUE(bar->isVisibleTo(page));
  EXPECT_EQ(bar->value(), 0);
  EXPECT_GT(page->SectionDescription()->height(), box->height());
  // The bar must reach at least the part of the text that lies below the visible area, or the last
  // lines could not be read.
  EXPECT_GE(bar->maximum(), page->SectionDescription()->height() - box->viewport()->height());
  EXPECT_EQ(testing::TextsThatDoNotFit(*sheet_).join(QStringLiteral("\n")).toStdString(), "");
  EXPECT_TRUE(testing::SaveScreenshot(*sheet_, "wizard_select_update_scrolled"));
  // Left at the end on purpose: the next section has to start at its first line again.
  bar->setValue(bar->maximum());

  CTreeUpdater* tree = page->Tree();
  // Clicks the middle of the row and not the check box; this must show the section too.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->topLevelItem(1)).center());
  EXPECT_EQ(page->SectionDescription()->Text(), "Manuals");
  EXPECT_FALSE(bar->isVisibleTo(page));
  // The short text's label is stretched to the box's full height, and no width is taken off for a
  // bar.
  EXPECT_EQ(page->SectionDescription()->geometry(), QRect(QPoint(0, 0), box->size()))
      << "back at the top, the whole box";
}

// Each case describes the shortcuts, may clear the box, clicks Finish and then reads the stored
// flag. The box is shown only for askuser='true'; without the question the flag stays true.
TEST_F(PagesTest, FinishPageOffersTheShortcutsOnlyWhenTheDescriptionAsks) {
  const std::string shortcut =
      "<SHORTCUT><LINKFILE>/tmp/x.desktop</LINKFILE><TARGETFILE>/opt/till</TARGETFILE>"
      "</SHORTCUT>";
  struct Case {
    std::string nodes;
    bool offered;
    bool untick;
    bool stored;
  };
  const Case cases[] = {
      {"<SHORTCUTS askuser='true'>" + shortcut + "</SHORTCUTS>", true, true, false},
      {"<SHORTCUTS askuser='true'>" + shortcut + "</SHORTCUTS>", true, false, true},
      {"<SHORTCUTS askuser='false'>" + shortcut + "</SHORTCUTS>", false, false, true},
      {"", false, false, true},
  };
  for (const Case& c : cases) {
    // The flag lives in a singleton, so without the reset a case would start with the value the
    // previous one stored.
    ResetSingletonsForTests();
    Describe(c.nodes);
    ToFinishPage();
    CModeFullPropFinish* page = sheet_->FinishPage();
    EXPECT_EQ(page->ExplanationControl()->Text(),
              "Till has been updated successfully.\n\nClick Finish to close Updater and go on "
              "using Till.");
    EXPECT_EQ(page->ShortcutsBox()->isVisibleTo(page), c.offered) << c.nodes;
    // Ticked even while hidden, which is why the cases that do not ask still store true.
    EXPECT_TRUE(page->ShortcutsBox()->isChecked());
    EXPECT_EQ(page->ShortcutsBox()->text(), "Create shortcuts for Till");
    if (c.untick) page->ShortcutsBox()->setChecked(false);
    bool stored_first = false;
    // Drops what was posted on the way to this page, so that only Finish's own message is
    // compared.
    process_->posted.clear();
    Click(sheet_->FinishButton());
    stored_first = CUpdateInfo::GetInstance().GetCreateShortcuts() == c.stored;
    EXPECT_TRUE(stored_first) << c.nodes;
    EXPECT_EQ(Posted(), (Posts{Action(THREAD_FINISH)}));
    sheet_.reset();
  }
}

// Every text of every page, in English and with each pack of updater/lng, fitting its control;
// the header's title and subtitle on one line each; a section's title that wraps past its box
// cut to one line with the whole title as its tooltip, its description whole in its own box.
TEST_F(PagesTest, EachShippedPackChangesEveryTextOfThePages) {
  // A name of two words, given as on the command line, so that every text naming the application
  // holds it.
  CSettings::GetInstance().ParseCommandLine("-appname \"Corvane POS\"");
  // Long enough to need more lines than the title's box has, which forces the ellipsis and the
  // tooltip checked below.
  const QString title = QStringLiteral(
      "The receipt designer, its templates and the daily, weekly and monthly reports");
  const QString description = QStringLiteral(
      "Designs the receipts that the till prints and sums up the sales of each day.");
  Describe(
      "<FEATURES><FEATURE><TEXT>Faster</TEXT></FEATURE></FEATURES>"
      "<SECTIONS><SECTION name='core' title='" +
          title.toStdString() + "' version='2.0' description='" + description.toStdString() +
          "' url='http://127.0.0.1/core'/></SECTIONS>"
          "<SHORTCUTS askuser='true'><SHORTCUT><LINKFILE>/tmp/x.desktop</LINKFILE>"
          "<TARGETFILE>/opt/till</TARGETFILE></SHORTCUT></SHORTCUTS>",
      "<LICENSE>terms</LICENSE>");
  // Takes the texts of the shown page, checks that they fit and saves its picture as
  // wizard_<page>_<pack>.
  auto walk = [&](const std::string& pack) {
    // One list of texts for each page, in the order of the walk: welcome, check, license,
    // select_update, download, install, finish and rollback. The comparison below relies on this
    // order being the same for each language.
    std::vector<QStringList> pages;
    auto take = [&](const char* page) {
      pages.push_back(testing::VisibleTexts(*sheet_));
      // The header's texts: the page's own, outside its body.
      QList<const QWidget*> header;
      for (const QWidget* text :
           sheet_->ActivePage()->findChildren<CTransparentStatic*>(Qt::FindDirectChildrenOnly)) {
        header << text;
      }
      EXPECT_EQ(
          testing::TextsThatDoNotFit(*sheet_, header).join(QStringLiteral("\n")).toStdString(), "")
          << pack << ", page " << page;
      EXPECT_TRUE(testing::SaveScreenshot(
          *sheet_, QString::fromStdString(std::string("wizard_") + page + "_" + pack)));
    };
    // The first page as its first frame shows it, before any event is handled.
    sheet_ = std::make_unique<CModeFullSheet>(process_->ThreadId(), TASK_INIT);
    EXPECT_TRUE(sheet_->Open());
    take("welcome");
    Settle();
    Send(WMU_TASK_START, TASK_CHECKVERSION);
    Send(WMU_TASK_COMPLETE, TASK_CHECKVERSION);
    take("check");
    Send(WMU_TASK_START, TASK_LICENSE);
    take("license");
    Send(WMU_TASK_START, TASK_SELECTUPDATE);
    take("select_update");
    const CModeFullPropSelectUpdate* select = sheet_->SelectUpdatePage();
    // The title must be cut and both boxes must keep the template's place in each language.
    EXPECT_EQ(select->SectionTitle()->GetStyle().ellipsis, CTransparentStatic::Ellipsis::kEnd)
        << pack << ": a title of six lines";
    EXPECT_EQ(select->SectionTitle()->toolTip(), title) << pack;
    EXPECT_EQ(select->SectionTitle()->geometry(), DluRect(179, 45, 90, 19)) << pack;
    EXPECT_EQ(select->SectionDescriptionBox()->geometry(), DluRect(179, 71, 90, 52)) << pack;
    Send(WMU_TASK_START, TASK_DOWNLOAD);
    take("download");
    Send(WMU_TASK_START, TASK_INSTALL);
    take("install");
    Send(WMU_TASK_COMPLETE, TASK_INSTALL);
    Click(sheet_->NextButton());
    take("finish");
    // Rollback is walked in a sheet of its own that starts at the first page again, because the
    // first sheet has reached the finish page.
    sheet_.reset();
    Open(TASK_INIT);
    Send(WMU_TASK_START, TASK_ROLLBACK);
    take("rollback");
    sheet_.reset();
    return pages;
  };
  // Walked before a pack is loaded; these texts are what each translation is compared with.
  const std::vector<QStringList> english = walk("english");
  // What comes from the description, the numbers and the link's fixed caption stay.
  const QStringList kept{"Updater", "0%", "", title, description, "  \u00bb Faster"};
  const struct {
    const char* file;
    const char* first_title;
  } packs[] = {{"german", "Updater - Corvane POS aktualisieren"},
               {"Chinese_Simplified", "\u66f4\u65b0\u7a0b\u5e8f - \u66f4\u65b0 Corvane POS"}};
  for (const auto& pack : packs) {
    // A pack that does not load ends the test here, since each later comparison would only find
    // the English texts.
    ASSERT_TRUE(CLanguage::GetInstance().LoadFile(
        std::string(BRELVO_LNG_DIR) + "/" + pack.file + ".xml", pack.file, false));
    const std::vector<QStringList> translated = walk(pack.file);
    // Back to the built-in texts before comparing, so that nothing of this pack remains for the
    // next one or for later tests.
    CLanguage::GetInstance().Reset();
    ASSERT_EQ(english.size(), translated.size());
    for (size_t page = 0; page < english.size(); ++page) {
      // The texts are paired by index, so both languages must show the same number of them on a
      // page.
      ASSERT_EQ(english[page].size(), translated[page].size()) << page;
      for (int i = 0; i < english[page].size(); ++i) {
        // An equal text is a fault in the pack unless it is listed in `kept`: a text the pack
        // lacks would still read as in English.
        if (kept.contains(english[page][i])) continue;
        EXPECT_NE(english[page][i], translated[page][i])
            << pack.file << " page " << page << ": " << english[page][i].toStdString();
      }
    }
    // Checks one text in full, since a difference from English alone does not show that the right
    // pack was used.
    EXPECT_EQ(translated[0][0], QString::fromUtf8(pack.first_title));
  }
}

}  // namespace
}  // namespace brelvo
