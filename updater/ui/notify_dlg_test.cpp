/*
 * Checks the pop-up's placement, shape, timing, mouse handling and text colour against real skin
 * files written to a temporary directory. Each test builds its window on the fixture's manual
 * clock and moves time with Advance, so alpha and countdown can be compared with exact values
 * after a given number of ticks. Mouse events are sent straight to the widget, and drawn results
 * are read back from a grab of the window. The expected numbers rest on the fixture's maximum
 * alpha of 200 together with the class's default steps of 10 and show time of 30 ticks.
 */
#include "updater/ui/notify_dlg.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <vector>

#include "updater/ui/qt_test_app.h"
#include "updater/ui/tray_manual_clock.h"

namespace brelvo {
namespace {

// A 300 x 100 skin: a body of `body` (dark by default) with a magenta (colour key) strip along
// its left edge.
QString MakeSkin(const QTemporaryDir& dir, QColor body = QColor(30, 60, 110)) {
  QImage skin(300, 100, QImage::Format_RGB32);
  skin.fill(body);
  QPainter painter(&skin);
  painter.fillRect(0, 0, 8, 100, QColor(255, 0, 255));
  // Covers the same pixels as the close rectangle {270, 6, 294, 24} that Make sets.
  painter.fillRect(270, 6, 24, 18, QColor(200, 40, 40));
  // The painter has to let go of the image before it is saved.
  painter.end();
  // The body colour is part of the name, for example skin_1e3c6e.bmp, so skins of several colours
  // can share one directory.
  const QString path = dir.filePath(QStringLiteral("skin_%1.bmp").arg(body.name().mid(1)));
  skin.save(path);
  return path;
}

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double Contrast(QColor a, QColor b) {
  auto luminance = [](QColor c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void MoveMouse(QWidget& widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
  // sendEvent delivers synchronously, so the cursor can be checked as soon as this returns.
  QApplication::sendEvent(&widget, &move);
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    testing::QuietOffscreenWarnings();
    ASSERT_TRUE(dir_.isValid());
    skin_ = MakeSkin(dir_).toStdString();
  }
  std::unique_ptr<CNotifyDlg> Make(QRect work_area = QRect(0, 0, 1920, 1040)) {
    // The window's timers come from clock_, a fixture member, which outlives the windows the test
    // bodies hold.
    auto dlg = std::make_unique<CNotifyDlg>(skin_, NotifyEnvironment{&clock_, work_area});
    dlg->SetTitleRect({12, 6, 260, 30});
    dlg->SetDescriptionRect({12, 36, 288, 92});
    dlg->SetCloseRect({270, 6, 294, 24});
    // Below 255, so that a fade stopping at the configured maximum can be told from one that
    // ignores it; as a multiple of the step 10 it is also hit exactly.
    dlg->SetTransparency(200);
    return dlg;
  }
  QTemporaryDir dir_;
  std::string skin_;
  testing::ManualClock clock_;
};

TEST_F(NotifierTest, SitsInTheLowerRightOfTheWorkAreaWhereverThePanelIs) {
  struct Case {
    const char* panel;
    QRect work_area;
    QPoint want;
  } cases[] = {
      // 1920 x 1080 with a 40-pixel panel at the bottom.
      {"bottom", QRect(0, 0, 1920, 1040), QPoint(1610, 930)},
      {"top", QRect(0, 40, 1920, 1040), QPoint(1610, 970)},
      {"left", QRect(60, 0, 1860, 1080), QPoint(1610, 970)},
      {"none", QRect(0, 0, 1920, 1080), QPoint(1610, 970)},
  };
  // With the panel at the top, y is 40 + 1040 - 100 - 10 = 970; with it at the left, x is 60 +
  // 1860 - 300 - 10 = 1610. Leaving out the work area's own origin would fail these two cases.
  for (const Case& c : cases) {
    auto dlg = Make(c.work_area);
    EXPECT_EQ(dlg->geometry(), QRect(c.want, QSize(300, 100))) << c.panel;
    EXPECT_FALSE(dlg->isVisible());
  }
  const Qt::WindowFlags flags = Make()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // Qt::Tool is made of several bits that other window types share, so the whole type field is
  // compared.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);

  // Without a work area of its own it takes the primary screen's.
  CNotifyDlg real(skin_, NotifyEnvironment{&clock_, std::nullopt});
  EXPECT_EQ(real.WorkArea(), QGuiApplication::primaryScreen()->availableGeometry());
}

TEST_F(NotifierTest, ColourKeyPixelsAreCutOutOfTheWindow) {
  auto dlg = Make();
  EXPECT_FALSE(dlg->mask().contains(QPoint(3, 50)));
  EXPECT_TRUE(dlg->mask().contains(QPoint(100, 50)));
  // The lowest byte is red: 0x1E is 30, 0x3C is 60 and 0x6E is 110. The default key reads the same
  // in either byte order, so this value is what tests the order.
  dlg->SetTransparentColor(0x6E3C1E);  // the body's colour (R30,G60,B110)
  EXPECT_FALSE(dlg->mask().contains(QPoint(100, 50)));
  // The magenta strip is back, which shows that the mask is rebuilt for the new key and not
  // narrowed further.
  EXPECT_TRUE(dlg->mask().contains(QPoint(3, 50)));
}

TEST_F(NotifierTest, FadesInStaysFadesOutOnTheTestsClock) {
  auto dlg = Make();
  int hidden = 0;
  QObject::connect(dlg.get(), &CNotifyDlg::Hidden, [&] { ++hidden; });
  dlg->SetTitle("Updater notification");
  dlg->SetDescription("Downloading files...");
  EXPECT_FALSE(dlg->IsOnScreen());
  dlg->Show();
  EXPECT_TRUE(dlg->IsOnScreen()) << "from Show on, before its first step";
  std::vector<int> in;
  for (int i = 0; i < 21; ++i) {
    clock_.Advance(CNotifyDlg::kFadeTick.count());
    in.push_back(dlg->CurrentAlpha());
  }
  // 200 / 10 + 1 steps reach the maximum; the last one only stops the fade.
  EXPECT_EQ(in.front(), 10);
  EXPECT_EQ(in[19], 200);
  EXPECT_EQ(in[20], 200);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_NEAR(dlg->windowOpacity(), 200.0 / 255.0, 0.01);
  EXPECT_FALSE(dlg->IsTimerRunning(CNotifyDlg::kFadeTimer));
  EXPECT_TRUE(dlg->IsTimerRunning(CNotifyDlg::kShowTimer));
  EXPECT_EQ(dlg->Countdown(), 30);

  // SHOWTIME 30: fully shown for 31 ticks of 100 ms.
  clock_.Advance(3000);
  // After 30 ticks the countdown stands at 0, which is not yet below zero; the next tick starts
  // the fade-out.
  EXPECT_EQ(dlg->CurrentAlpha(), 200);
  EXPECT_EQ(dlg->GetDirection(), CNotifyDlg::Direction::kFadingIn);
  clock_.Advance(100);
  EXPECT_EQ(dlg->GetDirection(), CNotifyDlg::Direction::kFadingOut);
  std::vector<int> out;
  while (dlg->IsTimerRunning(CNotifyDlg::kFadeTimer)) {
    clock_.Advance(CNotifyDlg::kFadeTick.count());
    out.push_back(dlg->CurrentAlpha());
  }
  // Twenty steps lead from 200 down to 0, and the 21st goes below zero and ends the fade.
  EXPECT_EQ(out.size(), 21u);
  EXPECT_EQ(out.front(), 190);
  EXPECT_EQ(out.back(), 0);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(dlg->IsOnScreen());
  EXPECT_EQ(hidden, 1);
  // Neither timer may keep running once the pop-up is gone.
  EXPECT_EQ(clock_.ActiveTimers(), 0);
}

TEST_F(NotifierTest, RestingMousePausesTheCountdownAndANewNoteRestartsIt) {
  auto dlg = Make();
  dlg->Show();
  // 21 fade ticks of 10 ms; the last one starts the countdown at 30, and the 1000 ms that follow
  // take 10 off it.
  clock_.Advance(210);  // fully shown
  clock_.Advance(1000);
  EXPECT_EQ(dlg->Countdown(), 20);
  QEnterEvent enter(QPointF(100, 50), QPointF(100, 50), QPointF(1710, 980));
  QApplication::sendEvent(dlg.get(), &enter);
  // A minute is far longer than the 31 ticks of the show time, so a countdown that was still
  // running would have hidden the pop-up.
  clock_.Advance(60'000);
  EXPECT_EQ(dlg->Countdown(), 20);
  EXPECT_EQ(dlg->CurrentAlpha(), 200);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(dlg.get(), &leave);
  clock_.Advance(2000);
  // The 20 remaining ticks are used up and one more would start the fade-out, so the Show below
  // comes at the last moment.
  EXPECT_EQ(dlg->Countdown(), 0);

  // A new notification while shown: texts change, the show time starts again.
  dlg->SetTitle("second");
  dlg->Show();
  // A single fade tick is enough: 200 + 10 exceeds the maximum, is clamped and sets the countdown
  // back to 30.
  clock_.Advance(10);
  EXPECT_EQ(dlg->Countdown(), 30);
  EXPECT_EQ(dlg->GetTitle(), "second");

  // A leave that follows no pause changes nothing: a pop-up fading in keeps fading in.
  auto other = Make();
  other->Show();
  clock_.Advance(30);
  QApplication::sendEvent(other.get(), &leave);
  EXPECT_FALSE(other->IsTimerRunning(CNotifyDlg::kShowTimer));
}

TEST_F(NotifierTest, ClickOnTheCloseAreaFadesOutFromTheCurrentAlpha) {
  auto dlg = Make();
  dlg->Show();
  clock_.Advance(50);
  // Five steps of 10, still in the middle of the fade-in; the values after the click build on this
  // one.
  ASSERT_EQ(dlg->CurrentAlpha(), 50);
  MoveMouse(*dlg, QPoint(280, 12));
  EXPECT_EQ(dlg->cursor().shape(), Qt::PointingHandCursor);
  MoveMouse(*dlg, QPoint(100, 50));
  EXPECT_EQ(dlg->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(100, 50));  // not the close area
  EXPECT_EQ(dlg->GetDirection(), CNotifyDlg::Direction::kFadingIn);
  QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(280, 12));
  EXPECT_EQ(dlg->GetDirection(), CNotifyDlg::Direction::kFadingOut);
  clock_.Advance(10);
  EXPECT_EQ(dlg->CurrentAlpha(), 40);
  // Four more steps reach 0 and the fifth hides the window, well within these ten ticks.
  clock_.Advance(100);
  EXPECT_FALSE(dlg->isVisible());
}

TEST_F(NotifierTest, TitleFontStylesAndTransparencyBounds) {
  auto dlg = Make();
  struct Style {
    const char* text;
    bool bold, italic, underline, strike;
  } styles[] = {
      {"Bold Italic", true, true, false, false}, {"italic|BOLD", true, true, false, false},
      {"bolditalic", true, true, false, false},  {"underline;strikeout", false, false, true, true},
      {"", false, false, false, false},
  };
  for (const Style& s : styles) {
    dlg->SetTitleFont("Verdana", 12, s.text);
    const QFont& f = dlg->TitleFont();
    EXPECT_EQ(f.bold(), s.bold) << s.text;
    EXPECT_EQ(f.italic(), s.italic) << s.text;
    EXPECT_EQ(f.underline(), s.underline) << s.text;
    EXPECT_EQ(f.strikeOut(), s.strike) << s.text;
    EXPECT_EQ(f.pointSize(), 12);
  }
  // 0 is a valid maximum and is kept, while values outside the range on either side become 255.
  for (auto [given, want] : {std::pair{300, 255}, {-1, 255}, {0, 0}, {255, 255}, {200, 200}}) {
    dlg->SetTransparency(given);
    EXPECT_EQ(dlg->MaximumAlpha(), want) << given;
  }
}

TEST_F(NotifierTest, MissingSkinIsNeverVisible) {
  CNotifyDlg dlg((dir_.path() + "/missing.bmp").toStdString(), NotifyEnvironment{&clock_, {}});
  EXPECT_EQ(dlg.size(), QSize(0, 0));
  dlg.Show();
  EXPECT_FALSE(dlg.IsOnScreen());
  clock_.Advance(500);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.IsOnScreen());
  // The fade ran to its end unseen: 25 steps reach 250, and the 26th is clamped to the default
  // maximum of 255.
  EXPECT_EQ(dlg.CurrentAlpha(), 255);
}

// The description is drawn in a colour that stands out from the skin under it, dark or light.
TEST_F(NotifierTest, DescriptionReadsOnDarkAndLightSkins) {
  for (QColor body : {QColor(30, 60, 110), QColor(20, 20, 20), QColor(240, 240, 225)}) {
    // Has to be replaced before Make, which reads skin_ when it builds the window.
    skin_ = MakeSkin(dir_, body).toStdString();
    auto dlg = Make();
    dlg->SetDescription("You are ready! New version: 2.4.0");
    dlg->Show();
    clock_.Advance(300);
    const QImage shot = dlg->grab().toImage();
    double best = 1;  // the glyphs' cores: the pixels that differ most from the skin
    // Scans exactly the description rectangle. The magenta strip and the red close patch lie
    // outside it, so the text alone can differ from the body colour.
    for (int y = 36; y < 92; ++y) {
      for (int x = 12; x < 288; ++x) best = std::max(best, Contrast(shot.pixelColor(x, y), body));
    }
    EXPECT_GE(best, 4.5) << body.name().toStdString();
    EXPECT_TRUE(testing::SaveScreenshot(
        *dlg, QStringLiteral("notifier_description_%1").arg(body.name().mid(1))));
  }
}

TEST_F(NotifierTest, Screenshot) {
  auto dlg = Make();
  dlg->SetTitleFont("Verdana", 10, "bold");
  dlg->SetTitle("Updater notification");
  dlg->SetDescription("You are ready!<br>New version: <b>2.4.0</b>");
  dlg->Show();
  // The fade-in ends after 210 ms, so the picture is taken at full alpha.
  clock_.Advance(300);
  EXPECT_TRUE(testing::SaveScreenshot(*dlg, "notifier"));
}

}  // namespace
}  // namespace brelvo
