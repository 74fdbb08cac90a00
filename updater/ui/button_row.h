// A row of push buttons in a dialog whose texts come from the language pack: each button grows
// to its text, and a row that then no longer fits is laid out again inside the dialog.
#pragma once

#include <QPushButton>
#include <vector>

namespace brelvo {

// Where a row that was laid out again stands between the dialog's margins.
enum class RowAnchor { kCentre, kRight };

// Widens each button of `row` (left to right) to its text, never below its template width of
// 50 dialog units. When the widened buttons overlap or reach past `margin` from the dialog's
// edges, the row is placed again, `gap` pixels between buttons, centred between the margins or
// against the right one. Buttons keep their tops and heights.
void FitButtonRow(const std::vector<QPushButton*>& row, int gap, int margin, RowAnchor anchor);

}  // namespace brelvo
