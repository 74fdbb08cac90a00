/*
 * Tests the wizard's small controls and the text and picture helpers beside them. Widgets are
 * driven with simulated Qt events and judged by their state, or by grabbing them into an image and
 * reading single pixels. Addresses with a handled scheme go to UrlSink instead of the desktop.
 * Tests that make widgets or pixmaps call TestApplication first, and TreeTest does so through a
 * member declared ahead of its tree. The moc include at the end is needed because UrlSink is a
 * QObject declared in this source.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "updater/ui/edit_license.h"
#include "updater/ui/hyperlink_label.h"
#include "updater/ui/pictures.h"
#include "updater/ui/qt_test_app.h"
#include "updater/ui/section_tree.h"
#include "updater/ui/transparent_bitmap.h"
#include "updater/ui/transparent_static.h"
#include "updater/ui/ui_text.h"

namespace brelvo {
namespace {

// Receives the addresses that the desktop would open.
class UrlSink : public QObject {
  Q_OBJECT

 public:
  QStringList opened;
  // QDesktopServices calls its handler by name, which needs an invokable method taking a QUrl.
  Q_INVOKABLE void Open(const QUrl& url) { opened << url.toString(); }
};

void Hover(QWidget& w, bool in) {
  if (in) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&w, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &leave);
  }
}

TEST(FormatText, FillsOnlyTheConversionsItKnowsFromItsArguments) {
  struct Case {
    const char* format;
    std::initializer_list<std::string_view> args;
    const char* want;
  };
  // A field width or length modifier is read but not applied: %5s with x gives x, without four
  // spaces before it.
  const Case cases[] = {
      {"Updater - Update %s", {"Till"}, "Updater - Update Till"},
      {"%s needs %d mb (%s)", {"A", "4", "A"}, "A needs 4 mb (A)"},
      {"100%% done", {}, "100% done"},
      {"%5s|%-3d|%ld", {"x", "7", "9"}, "x|7|9"},
      {"%s and %s", {"one"}, "one and "},  // a missing argument reads nothing
      {"%n%p%x %", {"a"}, "%n%p%x %"},     // unknown conversions stay as written
      {"  %c %s", {"\u00bb", "Faster"}, "  \u00bb Faster"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.want) << c.format;
}

TEST(Pictures, ASettingsPictureServesOnlyAtItsExactSize) {
  testing::TestApplication();
  QTemporaryDir dir;
  // Writes a solid red picture, a colour that tells it from the built-in header in the checks
  // below.
  auto write = [&](const char* name, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QString path = dir.filePath(name);
    img.save(path);
    return path.toStdString();
  };
  const QPixmap builtin(kHeaderPicture);
  ASSERT_FALSE(builtin.isNull()) << "resources registered";
  struct Case {
    std::string file;
    bool own;
  };
  // The header area is 435 x 58. One pixel more in width is enough for the built-in picture to be
  // used, as for a missing file or an empty name.
  const Case cases[] = {{write("fits.png", 435, 58), true},
                        {write("wide.png", 436, 58), false},
                        {dir.filePath("missing.png").toStdString(), false},
                        {"", false}};
  for (const Case& c : cases) {
    QImage got = LoadPicture(c.file, kHeaderSize, kHeaderPicture).toImage();
    EXPECT_EQ(got.pixelColor(0, 0) == QColor(Qt::red), c.own) << c.file;
    EXPECT_EQ(got.size(), QSize(435, 58));
  }
}

TEST(HyperlinkLabel, ColoursFollowAddressAndHoverAndTheCursorFollowsTheAddress) {
  testing::TestApplication();
  CHyperlinkLabel label;
  label.SetLinkColor(CSettings::MakeColor({10, 20, 30}));
  label.SetHoverColor(CSettings::MakeColor({40, 50, 60}));
  // Without an address: black, arrow, and hovering changes nothing.
  EXPECT_EQ(label.CurrentColor(), QColor(0, 0, 0));
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
  Hover(label, true);
  EXPECT_EQ(label.CurrentColor(), QColor(0, 0, 0));
  Hover(label, false);

  label.SetUrl("https://example.invalid/");
  EXPECT_EQ(label.CurrentColor(), QColor(10, 20, 30));
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  Hover(label, true);
  EXPECT_EQ(label.CurrentColor(), QColor(40, 50, 60));
  Hover(label, false);
  EXPECT_EQ(label.CurrentColor(), QColor(10, 20, 30));

  // No colours are set on this label, so the checks read the built-in defaults.
  CHyperlinkLabel defaults("x", true);
  EXPECT_EQ(defaults.CurrentColor(), QColor(175, 175, 255));
  Hover(defaults, true);
  EXPECT_EQ(defaults.CurrentColor(), QColor(0, 0, 255));
}

// The size is right before the label is first drawn: the first frame shows the whole text.
TEST(HyperlinkLabel, AutoSizeTakesTheTextsSizeAtOnce) {
  testing::TestApplication();
  QWidget parent;
  parent.resize(400, 100);
  auto* label = new CHyperlinkLabel("", false, &parent);
  label->SetText("Updater");
  // A size that is plainly wrong beforehand shows that SetAutoSize corrects it by itself, with no
  // paint in between.
  label->resize(5, 5);
  label->SetAutoSize(true);
  EXPECT_EQ(label->size(), label->fontMetrics().size(0, "Updater"));
  const QSize short_size = label->size();
  label->SetText("Updater with a longer text");
  EXPECT_EQ(label->size(), label->fontMetrics().size(0, "Updater with a longer text"));
  // Back to the short text, so that the height compared below differs by the font alone.
  label->SetText("Updater");
  QFont larger = label->font();
  larger.setPixelSize(30);
  label->setFont(larger);
  EXPECT_GT(label->height(), short_size.height());
  EXPECT_EQ(label->size(), QFontMetrics(larger).size(0, "Updater"));
}

TEST(HyperlinkLabel, OpensOnlyWebAndMailAddressesAndNotifiesInNotifyMode) {
  testing::TestApplication();
  UrlSink sink;
  const char* schemes[] = {"http", "https", "mailto", "file", "ftp", "javascript", "smb"};
  // Refused schemes get the handler too: were the label to pass one on, the sink would record it
  // and the expected count of 0 would fail.
  for (const char* s : schemes) QDesktopServices::setUrlHandler(s, &sink, "Open");
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"http://127.0.0.1/notes.html", true}, {"HTTPS://example.invalid/", true},
      {"mailto:desk@example.invalid", true}, {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},          {"javascript:alert(1)", false},
      {"smb://server/share/run.exe", false}, {"/usr/bin/xterm", false},
  };
  for (const Case& c : cases) {
    sink.opened.clear();
    CHyperlinkLabel label(c.url, true);
    label.setText("link");
    label.resize(50, 20);
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(sink.opened.size(), c.opened ? 1 : 0) << c.url;
  }

  sink.opened.clear();
  CHyperlinkLabel notify("http://127.0.0.1/", false);
  notify.SetControlId(1019);
  notify.resize(50, 20);
  int seen = -1;
  // A connection without a receiver object is direct, so the lambda runs inside the click and seen
  // is set when mouseClick returns.
  QObject::connect(&notify, &CHyperlinkLabel::HyperlinkClicked, [&](int id) { seen = id; });
  QTest::mouseClick(&notify, Qt::LeftButton);
  EXPECT_EQ(seen, 1019) << "handled before the click returns";
  EXPECT_TRUE(sink.opened.isEmpty());
  // The sink is a local, and the handlers would outlive it.
  for (const char* s : schemes) QDesktopServices::unsetUrlHandler(s);
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.resize(300, 300);
    // a ─┬─ a1 (disabled, clear)
    //    └─ a2 ── a2x
    // b
    a_ = tree_.AddItem("a", false, true, nullptr, nullptr);
    b_ = tree_.AddItem("b", false, true, nullptr, a_);
    a1_ = tree_.AddItem("a1", false, false, a_, nullptr);
    a2_ = tree_.AddItem("a2", false, true, a_, a1_);
    a2x_ = tree_.AddItem("a2x", false, true, a2_, nullptr);
    // Clicks go to item rectangles, so the items have to be open and the tree shown.
    tree_.expandAll();
    tree_.show();
  }
  void ClickBox(QTreeWidgetItem* item) {
    QTest::mouseClick(tree_.viewport(), Qt::LeftButton, {}, tree_.CheckBoxRect(item).center());
  }
  std::string Ticks() {
    std::string s;
    // One digit per item in the order a, a1, a2, a2x, b: 10110 means that a, a2 and a2x are
    // ticked.
    for (auto* i : {a_, a1_, a2_, a2x_, b_}) s += CTreeUpdater::IsItemChecked(i) ? '1' : '0';
    return s;
  }
  QApplication& app_ = testing::TestApplication();  // before the first widget
  CTreeUpdater tree_;
  QTreeWidgetItem *a_, *b_, *a1_, *a2_, *a2x_;
};

TEST_F(TreeTest, TicksFollowSubtreesAndAncestorsAndDisabledItemsKeepTheirs) {
  EXPECT_EQ(tree_.topLevelItem(0), a_);
  EXPECT_EQ(tree_.topLevelItem(1), b_);
  EXPECT_EQ(CTreeUpdater::GetItemLevel(a2x_), 2);

  ClickBox(a2x_);  // a leaf ticks every ancestor, no sibling
  EXPECT_EQ(Ticks(), "10110");
  ClickBox(a1_);  // disabled: the user's toggle is undone
  EXPECT_EQ(Ticks(), "10110");
  tree_.setCurrentItem(a1_);
  QTest::keyClick(tree_.viewport(), Qt::Key_Space);
  EXPECT_EQ(Ticks(), "10110");
  ClickBox(a_);  // clearing the top clears everything below, the disabled item included
  EXPECT_EQ(Ticks(), "00000");
  tree_.setCurrentItem(a_);
  QTest::keyClick(tree_.viewport(), Qt::Key_Space);  // ticking the parent ticks the disabled child
  EXPECT_EQ(Ticks(), "11110");
  EXPECT_EQ(a1_->data(0, CTreeUpdater::kCheckedRole).toBool(), true) << "the record mirrors";

  // The disabled item's ticked box is drawn in the inactive look, unlike its ticked sibling's.
  QImage shot = tree_.viewport()->grab().toImage();
  auto box = [&](QTreeWidgetItem* item) { return shot.copy(tree_.CheckBoxRect(item)); };
  // These boxes are all ticked by now, so a difference can come from the disabled look alone.
  EXPECT_NE(box(a1_), box(a2_));
  EXPECT_EQ(box(a2_), box(a2x_));
}

TEST_F(TreeTest, AlwaysExpandedKeepsItemsOpenWithoutExpandButtons) {
  // Starting collapsed shows that the mode opens the items itself.
  tree_.collapseAll();
  tree_.SetAlwaysExpanded(true);
  EXPECT_TRUE(a_->isExpanded());
  EXPECT_TRUE(a2_->isExpanded());
  EXPECT_FALSE(tree_.rootIsDecorated());
  tree_.setCurrentItem(a_);
  // Left would close an open item in a plain tree view, and so would the double click below.
  QTest::keyClick(tree_.viewport(), Qt::Key_Left);
  EXPECT_TRUE(a_->isExpanded());
  QTest::mouseDClick(tree_.viewport(), Qt::LeftButton, {}, tree_.visualItemRect(a2_).center());
  EXPECT_TRUE(a2_->isExpanded());
  a_->setExpanded(false);
  EXPECT_TRUE(a_->isExpanded()) << "no way to collapse";
  // With the mode off the same call collapses the item, so the refusal above came from the mode.
  tree_.SetAlwaysExpanded(false);
  EXPECT_TRUE(tree_.rootIsDecorated());
  a_->setExpanded(false);
  EXPECT_FALSE(a_->isExpanded());
}

// A parent that paints itself green, to see what transparent children leave visible.
class Green : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::green); }
};

TEST(TransparentControls, KeyPixelsAndEmptyAreasShowTheParentAndPicturesAreCutAtTheEdge) {
  testing::TestApplication();
  QTemporaryDir dir;
  QImage img(6, 6, QImage::Format_RGB32);
  img.fill(Qt::blue);
  // Magenta at 1,1 is the one pixel inside the picture that should let the green parent through.
  img.setPixelColor(1, 1, QColor(255, 0, 255));
  const QString file = dir.filePath("pic.png");
  img.save(file);

  Green parent;
  parent.resize(40, 40);
  auto* bitmap = new CTransparentBitmap(&parent);
  bitmap->setGeometry(0, 0, 4, 4);  // smaller than the picture
  EXPECT_TRUE(bitmap->SetBitmap(file));
  auto* icon = new CTransparentIcon(&parent);
  icon->setGeometry(10, 10, 20, 20);
  // The icon is 8 x 8 in a control of 20 x 20 at 10,10: its red half covers x 10 to 13 and its
  // transparent half 14 to 17, so the checks at 11 and 16 hit one each.
  icon->SetSize(8, 8);
  icon->SetTransparentColor(Qt::black);
  QPixmap half(8, 8);  // left half red, right half transparent
  half.fill(Qt::transparent);
  QPainter(&half).fillRect(0, 0, 4, 8, Qt::red);
  icon->SetIcon(QIcon(half));
  auto* text = new CTransparentStatic("Hi", {}, &parent);
  text->setGeometry(0, 20, 30, 20);

  QImage shot = parent.grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(shot.pixelColor(1, 1), QColor(Qt::green)) << "magenta is the key";
  EXPECT_EQ(shot.pixelColor(4, 0), QColor(Qt::green)) << "cut at the control's edge";
  EXPECT_EQ(shot.pixelColor(11, 11), QColor(Qt::red));
  EXPECT_EQ(shot.pixelColor(16, 11), QColor(Qt::green)) << "the icon's transparent part";
  // The text control spans x 0 to 29 and y 20 to 39, so this is its last pixel, clear of the
  // letters.
  EXPECT_EQ(shot.pixelColor(29, 39), QColor(Qt::green)) << "no background behind the text";

  // A picture that fails to load also removes the one shown before: the pixel that was blue is
  // green again.
  EXPECT_FALSE(bitmap->SetBitmap(dir.filePath("none.png")));
  EXPECT_EQ(parent.grab().toImage().pixelColor(0, 0), QColor(Qt::green));
}

TEST(EditLicense, ReadOnlyTextStandsOnWhite) {
  testing::TestApplication();
  CEditLicense edit;
  edit.resize(100, 60);
  edit.setPlainText("terms");
  EXPECT_TRUE(edit.isReadOnly());
  // A disabled edit can take another background from the palette, so both states are checked.
  for (bool enabled : {true, false}) {
    edit.setEnabled(enabled);
    QImage shot = edit.viewport()->grab().toImage();
    // Three pixels in from the bottom right corner lies clear of the short text at the top left.
    EXPECT_EQ(shot.pixelColor(shot.width() - 3, shot.height() - 3), QColor(Qt::white)) << enabled;
  }
}

}  // namespace
}  // namespace brelvo

#include "controls_test.moc"
