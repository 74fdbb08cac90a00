/*
 * Computes the width a push button's text needs and widens a row of buttons to it. The row keeps
 * its template positions if the widened buttons still fit, and is otherwise placed anew. Widths
 * are set first, because both the check and the new positions depend on them.
 */
#include "updater/ui/button_row.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "updater/ui/dialog_units.h"

namespace brelvo {

int ButtonWidthFor(const QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  if (button.isDefault()) option.features |= QStyleOptionButton::DefaultButton;
  if (button.autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
  const QStyle* style = button.style();
  // The button's current width less that of its contents leaves what the style takes for the
  // frame.
  const int frame = option.rect.width() -
                    style->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
  const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
  return button.fontMetrics().size(Qt::TextShowMnemonic, button.text()).width() + 2 * margin +
         frame;
}

void FitButtonRow(const std::vector<QPushButton*>& row, int gap, int margin, RowAnchor anchor) {
  if (row.empty()) return;
  const QWidget* dialog = row.front()->parentWidget();
  for (QPushButton* b : row) b->resize(std::max(DluX(50), ButtonWidthFor(*b)), b->height());
  bool fits =
      row.front()->x() >= margin && row.back()->geometry().right() < dialog->width() - margin;
  for (std::size_t i = 1; i < row.size(); ++i) {
    fits = fits && row[i - 1]->geometry().right() + gap <= row[i]->x();
  }
  if (fits) return;
  int total = gap * static_cast<int>(row.size() - 1);
  for (const QPushButton* b : row) total += b->width();
  const int room = dialog->width() - 2 * margin;
  // With a dialog width of 300, margin 10, gap 8 and two buttons of 90, total is 188 and room 280:
  // centred, the row starts at 10 + 46 = 56; on the right, at 10 + 92 = 102, ending at 290. A row
  // wider than room starts at the left margin.
  int x = margin + std::max(0, anchor == RowAnchor::kCentre ? (room - total) / 2 : room - total);
  for (QPushButton* b : row) {
    b->move(x, b->y());
    x += b->width() + gap;
  }
}

}  // namespace brelvo
