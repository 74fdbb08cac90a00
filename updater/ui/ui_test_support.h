// Helpers of the interface tests: driving modal dialogs, finding leftover template placeholders.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

#include "updater/ui/transparent_static.h"

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QPoint& point, std::ostream* os) { *os << point.x() << "," << point.y(); }

namespace brelvo::testing {

// Runs `act` once the modal loop of `show` runs (a dialog's DoModal) and returns what `show`
// returned. `act` must end the dialog.
template <typename Show>
int WhileModal(Show show, std::function<void()> act) {
  QTimer::singleShot(0, [act] { act(); });
  return show();
}

// Runs the event loop until `done` holds or `limit_ms` have passed; whether it held. (QtTest's
// QTRY_ macros report to QtTest only, so GoogleTest would never see their failures.)
inline bool WaitUntil(const std::function<bool()>& done, int limit_ms = 20000) {
  for (int waited = 0; !done(); waited += 5) {
    if (waited >= limit_ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// Acts on the next modal dialog of type T that opens (polled on the GUI thread); the action must
// end it. Keep the returned timer alive while the dialog is expected.
template <typename T>
std::unique_ptr<QTimer> OnNextModal(std::function<void(T&)> act) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, act] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    t->stop();
    act(*dialog);
  });
  t->start(5);
  return timer;
}

// The texts of every control under `root` that still hold a template placeholder such as
// "[TITLE]" or "[##%]".
inline QStringList LeftoverPlaceholders(const QWidget& root) {
  static const QRegularExpression placeholder(QStringLiteral("\\[[A-Z0-9 #%]+\\]"));
  QStringList found;
  auto check = [&](const QString& text) {
    if (placeholder.match(text).hasMatch()) found << text;
  };
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;  // hidden controls are never seen
    if (const auto* s = qobject_cast<const QLabel*>(w)) check(s->text());
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) check(b->text());
    if (const auto* t = dynamic_cast<const CTransparentStatic*>(w)) check(t->Text());
  }
  check(root.windowTitle());
  return found;
}

// The texts that `root` shows, in a fixed order: its title, then each visible label, static
// text and button under it.
inline QStringList VisibleTexts(const QWidget& root) {
  QStringList texts{root.windowTitle()};
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;
    if (const auto* s = qobject_cast<const QLabel*>(w)) texts << s->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) texts << b->text();
    if (const auto* t = dynamic_cast<const CTransparentStatic*>(w)) texts << t->Text();
  }
  return texts;
}

// The part of `w` (in its own coordinates) that its parents leave visible inside `root`.
inline QRect VisibleArea(const QWidget& w, const QWidget& root) {
  QRect area = w.rect();
  for (const QWidget* p = w.parentWidget(); p != nullptr; p = p->parentWidget()) {
    area &= QRect(w.mapFrom(p, QPoint(0, 0)), p->size());
    if (p == &root) break;
  }
  return area;
}

// The scroll area that shows `w` as (or inside) its widget and whose scroll bars reach every part
// of that widget, or null: what it holds can be scrolled into view.
inline const QScrollArea* ScrollingArea(const QWidget& w) {
  for (const QWidget* p = &w; p != nullptr; p = p->parentWidget()) {
    const auto* area = p->parentWidget() != nullptr
                           ? qobject_cast<const QScrollArea*>(p->parentWidget()->parentWidget())
                           : nullptr;
    if (area == nullptr || area->widget() != p) continue;
    const QSize view = area->viewport()->size();
    auto reaches = [&](const QScrollBar* bar, int content, int shown) {
      if (content <= shown) return true;
      return bar->isVisibleTo(area) && bar->maximum() >= content - shown;
    };
    const bool all = reaches(area->verticalScrollBar(), p->height(), view.height()) &&
                     reaches(area->horizontalScrollBar(), p->width(), view.width());
    return all ? area : nullptr;
  }
  return nullptr;
}

// The shown controls under `root` whose text needs more room than the control gives it, or that
// are drawn where they cannot be seen, each described with its text:
// - a push button's text must fit on one line inside its frame with the style's button margin
//   (QStyle::PM_ButtonMargin) free on either side;
// - a check box's or radio button's text must fit on one line beside its indicator;
// - a read-only edit must show its whole value on one line;
// - a text must fit its control's width and need no more lines at that width than the control's
//   height holds (a line is held when the font's height, its ascent and descent, fits, with two
//   pixels of slack, and every further line at the font's line spacing; line breaks that end the
//   text show nothing);
// - a title drawn on one line (a transparent text of the centre-image style, as the banners'
//   titles are, and every control of `one_line_titles`) must fit its control's width unwrapped;
// - the text, where its control draws it, must lie inside what the control's parents (up to
//   `root`) leave visible: a label that starts left of its parent loses its first letters; a
//   text in a scroll area whose scroll bars reach all of it counts as visible where the area is;
// - a transparent text must leave room above its first line for the ink of its letters (the
//   dots of an "Ä" rise above a small font's ascent).
// Elided texts (drawn shortened on purpose) and rich texts are not measured.
inline QStringList TextsThatDoNotFit(const QWidget& root,
                                     const QList<const QWidget*>& one_line_titles = {}) {
  QStringList found;
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;
    const int margin = w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
    QString text;
    QSize need;
    QSize room = w->size();
    QRect drawn = w->rect();  // where the text is drawn, in the control's coordinates
    int ink_top = 0;          // the top of its letters' ink there, where it is known
    auto one_line = [&](const QRect& contents) {
      room = QSize(contents.width(), w->height());
      need = QSize(w->fontMetrics().size(Qt::TextShowMnemonic, text).width(), 0);
      drawn = QRect(contents.topLeft(), QSize(need.width(), contents.height()));
    };
    if (const auto* b = qobject_cast<const QPushButton*>(w)) {
      text = b->text();
      QStyleOptionButton option;
      option.initFrom(b);
      option.text = text;
      if (b->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
      room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b).size();
      need = b->fontMetrics().size(Qt::TextShowMnemonic, text) + QSize(2 * margin, 0);
    } else if (const auto* c = qobject_cast<const QAbstractButton*>(w)) {
      text = c->text();
      QStyleOptionButton option;
      option.initFrom(c);
      option.text = text;
      const bool radio = qobject_cast<const QRadioButton*>(c) != nullptr;
      one_line(c->style()->subElementRect(
          radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, c));
      drawn.setLeft(0);  // the indicator too
    } else if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
      if (!e->isReadOnly()) continue;  // what a user types scrolls
      text = e->text();
      QStyleOptionFrame option;  // as the edit paints itself
      option.initFrom(e);
      option.rect = e->contentsRect();
      option.lineWidth =
          e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
      option.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
      // The edit keeps two pixels on either side of its text, and scrolls a text that leaves
      // no pixel for the cursor or for glyphs reaching past their advance.
      one_line(e->style()
                   ->subElementRect(QStyle::SE_LineEditContents, &option, e)
                   .marginsRemoved(e->textMargins())
                   .adjusted(2, 0, -2, 0));
      const QFontMetrics metrics = e->fontMetrics();
      need.rwidth() +=
          1 + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
      text = l->text();
      const bool rich = l->textFormat() == Qt::RichText ||
                        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
      if (rich) continue;
      const QRect contents = l->contentsRect();
      room = contents.size();
      const int flags = static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
      need = l->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text).size();
      drawn = QStyle::alignedRect(l->layoutDirection(), l->alignment(), need, contents);
    } else if (const auto* t = dynamic_cast<const CTransparentStatic*>(w)) {
      text = t->Text();
      const CTransparentStatic::Style& style = t->GetStyle();
      if (style.ellipsis != CTransparentStatic::Ellipsis::kNone) continue;
      need = t->MeasureText(t->width()).size();
      if (style.center_image || one_line_titles.contains(w)) {
        const int flags = Qt::TextSingleLine | (style.no_prefix ? 0 : Qt::TextShowMnemonic);
        need = t->fontMetrics().size(flags, text);
      }
      Qt::Alignment align = style.center_image ? Qt::AlignVCenter : Qt::AlignTop;
      align |= style.align == CTransparentStatic::Align::kLeft     ? Qt::AlignLeft
               : style.align == CTransparentStatic::Align::kCenter ? Qt::AlignHCenter
                                                                   : Qt::AlignRight;
      drawn = QStyle::alignedRect(t->layoutDirection(), align, need, t->contentsRect());
      // Where the ink of its letters begins: accents over capitals may rise above the font's
      // ascent, and the control cuts what it draws above its top.
      const QFontMetrics metrics = t->fontMetrics();
      ink_top = drawn.top() + metrics.ascent() + metrics.tightBoundingRect(text).top();
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    const int line = w->fontMetrics().lineSpacing();
    // Line breaks at the end of a text (the features caption's "%s:\n") show nothing.
    int trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == QLatin1Char('\n')) {
      ++trailing;
    }
    const int lines_needed = (need.height() + line / 2) / line - trailing;
    const int ink = w->fontMetrics().height();
    const int lines_held = room.height() + 2 < ink ? 0 : 1 + (room.height() + 2 - ink) / line;
    // A text lower than its control is drawn inside it (its lines were counted above).
    drawn &= w->rect();
    // What a scroll area can bring into view is seen where the area is.
    const QWidget* shown = w;
    if (const QScrollArea* area = ScrollingArea(*w)) {
      shown = area->viewport();
      drawn = shown->rect();
    }
    if (need.width() > room.width() || lines_needed > lines_held) {
      found << QStringLiteral("\"%1\" needs %2x%3 in %4x%5")
                   .arg(text)
                   .arg(need.width())
                   .arg(need.height())
                   .arg(room.width())
                   .arg(room.height());
    } else if (!root.rect().contains(QRect(shown->mapTo(&root, QPoint(0, 0)), shown->size()))) {
      found << QStringLiteral("\"%1\" reaches past the window's edge").arg(text);
    } else if (!VisibleArea(*shown, root).contains(drawn)) {
      found << QStringLiteral("\"%1\" is cut by the edge of its parent").arg(text);
    } else if (ink_top < 0) {
      found << QStringLiteral("\"%1\" is cut at its top").arg(text);
    }
  }
  return found;
}

// The shown texts under `root` (labels, static texts, buttons, read-only edits, its title) that
// write a path with both "/" and "\": a user reads a path in one form, the platform's.
inline QStringList TextsWithMixedSeparators(const QWidget& root) {
  QStringList texts = VisibleTexts(root);
  for (const QLineEdit* e : root.findChildren<QLineEdit*>()) {
    if (e->isVisibleTo(&root)) texts << e->text();
  }
  QStringList found;
  for (const QString& text : texts) {
    if (text.contains(QLatin1Char('/')) && text.contains(QLatin1Char('\\'))) found << text;
  }
  return found;
}

}  // namespace brelvo::testing
