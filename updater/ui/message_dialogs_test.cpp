/*
 * Exercises the message dialogs through real clicks and key presses: results, texts, layout around
 * short and long explanations, and the error dialog's fold-out part. A factory builds each kind
 * from a name, so the same checks loop over all four. Geometry is compared with the button and
 * text positions of the same dialog rather than with fixed numbers where possible, because text
 * height depends on the font. Every test first makes sure the Qt application exists, as no widget
 * can be created without it.
 */
#include "updater/ui/message_dialogs.h"

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>

#include "updater/ui/dialog_results.h"
#include "updater/ui/qt_test_app.h"
#include "updater/ui/ui_test_support.h"

namespace brelvo {
namespace {

// A pair for comparison: the first needs one line, the second wraps over several and forces the
// dialog to grow.
const std::string kShort = "One line.";
const std::string kLong =
    "This explanation is long enough to need several lines in the dialog: it goes on and on "
    "about the update, the application and what happens next, so that the text wraps again and "
    "again and the dialog must grow to show all of it to the person at the desk. It says once "
    "more that nothing is lost, that the update can be tried again later, and that the "
    "station keeps working meanwhile.";

// The four dialogs with the texts of the callers' pattern.
std::unique_ptr<CBannerDialog> Make(const std::string& kind, const std::string& explanation,
                                    const std::string& more = "Check the cable.") {
  // The extra text is used by the error dialog alone. A name that matches none of the three tests
  // ends up as a warning.
  if (kind == "confirmation") {
    return std::make_unique<CConfirmationDlg>("Stop updating", "Confirmation required", explanation,
                                              "Yes", "No");
  }
  if (kind == "error") {
    return std::make_unique<CErrorDlg>("No connection", "Error", explanation, more, "OK",
                                       "More information");
  }
  if (kind == "information") {
    return std::make_unique<CInformationDlg>("Information", "Restart needed", explanation, "OK");
  }
  return std::make_unique<CWarningDlg>("Unable to register file", "Warning", explanation, "OK");
}

TEST(MessageDialogs, TextsButtonsAndResults) {
  testing::TestApplication();
  struct Case {
    const char* kind;
    int button;  // 0: Escape
    int want;
  };
  const Case cases[] = {
      {"confirmation", kIdYesButton, IDYES},
      {"confirmation", kIdNoButton, IDNO},
      {"confirmation", 0, IDCANCEL},
      {"error", kIdOkButton, IDOK},
      {"error", 0, IDCANCEL},
      {"information", kIdOkButton, IDOK},
      {"information", 0, IDCANCEL},
      {"warning", kIdOkButton, IDOK},
      {"warning", 0, IDCANCEL},
  };
  for (const Case& c : cases) {
    auto dlg = Make(c.kind, kShort);
    // DoModal does not return until the dialog closes, so the input has to come from the second
    // callback, which acts while the dialog is open.
    int got = testing::WhileModal([&] { return dlg->DoModal(); },
                                  [&] {
                                    // A placeholder still visible in a control would mean a text
                                    // was shown without being formatted.
                                    EXPECT_TRUE(testing::LeftoverPlaceholders(*dlg).isEmpty())
                                        << c.kind;
                                    if (c.button == 0) {
                                      QTest::keyClick(dlg.get(), Qt::Key_Escape);
                                    } else {
                                      QTest::mouseClick(dlg->Button(c.button), Qt::LeftButton);
                                    }
                                  });
    EXPECT_EQ(got, c.want) << c.kind << " " << c.button;
  }
  // Labels other than the English ones show that the dialog displays what the caller passes and
  // adds no wording of its own.
  CConfirmationDlg yes_no("Stop updating", "Confirmation required", kShort, "Ja", "Nein");
  EXPECT_EQ(yes_no.windowTitle(), "Stop updating");
  EXPECT_EQ(yes_no.TitleControl()->Text(), "Confirmation required");
  EXPECT_EQ(yes_no.Button(kIdYesButton)->text(), "Ja");
  EXPECT_EQ(yes_no.Button(kIdNoButton)->text(), "Nein");
  EXPECT_TRUE(yes_no.Button(kIdYesButton)->isDefault());
}

TEST(MessageDialogs, LayOutAroundTheExplanation) {
  testing::TestApplication();
  for (const char* kind : {"confirmation", "error", "information", "warning"}) {
    auto small = Make(kind, kShort);
    auto big = Make(kind, kLong);
    for (CBannerDialog* d : {small.get(), big.get()}) {
      QRect text = d->ExplanationControl()->geometry();
      // The confirmation has no OK button, so its Yes button stands for the row; the buttons share
      // one top edge.
      QPushButton* ok = d->Button(kIdOkButton) ? d->Button(kIdOkButton) : d->Button(kIdYesButton);
      // bottom() is the last row of the text, so the + 1 steps to the first row below it and 13 is
      // the gap. The next check applies the same sum between the buttons and the dialog's lower
      // edge.
      EXPECT_EQ(ok->y(), text.bottom() + 1 + 13) << kind;
      EXPECT_EQ(d->height(), ok->geometry().bottom() + 1 + 13) << kind;
    }
    EXPECT_LT(small->height(), big->height()) << kind;
    EXPECT_LT(small->ExplanationControl()->height(), big->ExplanationControl()->height());
    // Together with the check below, this shows that the height follows the text both ways: a
    // short text shrinks the dialog below the template and a long one takes it past it.
    EXPECT_LT(small->height(), 197) << kind << ": shorter than its 121-unit template";
    EXPECT_GT(big->height(), 197) << kind;
  }
}

TEST(ErrorDialog, MorePartTogglesBetweenTwoSizesAndIsOffWithoutText) {
  testing::TestApplication();
  CErrorDlg dlg("Server error", "Error", kShort, "The server may be busy.", "OK",
                "More information");
  QPushButton* more = dlg.Button(kIdMoreButton);
  // The closed size is kept so that each return to the closed state can be compared with it.
  const QSize first = dlg.size();
  EXPECT_EQ(more->text(), "More information >>");
  EXPECT_FALSE(dlg.MoreControl()->isVisible());

  QTest::mouseClick(more, Qt::LeftButton);
  EXPECT_TRUE(dlg.IsMoreShown());
  EXPECT_EQ(more->text(), "<< More information");
  // Taken after the click, because opening the part lays the dialog out again.
  const int buttons_bottom = dlg.Button(kIdOkButton)->geometry().bottom() + 1;
  EXPECT_EQ(dlg.MoreLine()->y(), buttons_bottom + 13);
  // 13 pixels of gap, 1 for the line and 13 more put the text 27 below the buttons.
  EXPECT_EQ(dlg.MoreControl()->y(), buttons_bottom + 27);
  EXPECT_EQ(dlg.height(), dlg.MoreControl()->geometry().bottom() + 1 + 13);
  testing::SaveScreenshot(dlg, "message_error_more");

  QTest::mouseClick(more, Qt::LeftButton);
  EXPECT_EQ(dlg.size(), first);
  EXPECT_EQ(more->text(), "More information >>");
  // A second round trip would reveal a height that builds up with each toggle.
  QTest::mouseClick(more, Qt::LeftButton);
  QTest::mouseClick(more, Qt::LeftButton);
  EXPECT_EQ(dlg.size(), first);

  CErrorDlg unknown("Unknown error", "Error", kShort, "", "OK", "More information");
  QPushButton* off = unknown.Button(kIdMoreButton);
  EXPECT_EQ(off->text(), "More information >>");
  EXPECT_FALSE(off->isEnabled());
  const QSize before = unknown.size();
  // A disabled button ignores the click, so the part stays closed and the size must not change.
  QTest::mouseClick(off, Qt::LeftButton);
  EXPECT_EQ(unknown.size(), before);
}

TEST(MessageDialogs, WarningAndInformationDifferOnlyInTheirBanner) {
  testing::TestApplication();
  CInformationDlg info("Caption", "Title", kLong, "OK");
  CWarningDlg warn("Caption", "Title", kLong, "OK");
  // The loops below use the first image's bounds for both, so unequal sizes must end the test
  // here.
  ASSERT_EQ(info.size(), warn.size());
  // grab() renders the widget into a pixmap without the dialog having to be shown.
  QImage a = info.grab().toImage();
  QImage b = warn.grab().toImage();
  const int banner_bottom = 59;
  int below = 0, inside = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      // The conditional picks which counter to increase: a difference in row 58 counts as inside
      // the banner, one in row 59 as below it.
      if (a.pixel(x, y) != b.pixel(x, y)) ++(y < banner_bottom ? inside : below);
    }
  }
  EXPECT_EQ(below, 0);
  // Without this check the test would also pass if both dialogs drew the same banner.
  EXPECT_GT(inside, 0);
}

TEST(MessageDialogs, Screenshots) {
  testing::TestApplication();
  for (const char* kind : {"confirmation", "error", "information", "warning"}) {
    // The long text is used so that the pictures show wrapping and the grown layout.
    auto dlg = Make(kind, kLong);
    dlg->show();
    EXPECT_TRUE(testing::SaveScreenshot(*dlg, QStringLiteral("message_%1").arg(kind)));
  }
}

}  // namespace
}  // namespace brelvo
