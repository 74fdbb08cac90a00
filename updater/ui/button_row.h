// Push buttons whose texts come from the language pack: each button grows to its text with the
// style's margins, and a row of them that then no longer fits is laid out again in its dialog.
#pragma once

#include <QPushButton>
#include <vector>

namespace brelvo {

// Where a row that was laid out again stands between the dialog's margins.
enum class RowAnchor { kCentre, kRight };

// The width at which `button` shows its text on one line with the style's button margin
// (QStyle::PM_ButtonMargin) free on either side of it, inside its frame.
int ButtonWidthFor(const QPushButton& button);

// Widens each button of `row` (left to right) to its text (ButtonWidthFor), never below its
// template width of 50 dialog units. When the widened buttons overlap or reach past `margin` from
// the dialog's edges, the row is placed again, `gap` pixels between buttons, centred between the
// margins or against the right one. Buttons keep their tops and heights.
void FitButtonRow(const std::vector<QPushButton*>& row, int gap, int margin, RowAnchor anchor);

}  // namespace brelvo
