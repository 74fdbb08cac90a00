// The look that the message, authentication and close-application dialogs share: a banner
// picture across the top with a bold title drawn over it, an optional one-pixel line under the
// banner, the explanation, and push buttons; the window carries the updater's icon. Geometry is
// given in dialog units (dialog_units.h).
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QString>

#include "updater/ui/button_row.h"
#include "updater/ui/transparent_static.h"

namespace brelvo {

class CBannerDialog : public QDialog {
 public:
  // Shows the dialog modally on the calling (GUI) thread; the result of the button that ended
  // it, or IDCANCEL for Escape and the close box.
  int DoModal();

  // Escape and the close box end the dialog with IDCANCEL.
  void reject() override;

  CTransparentStatic* TitleControl() const { return title_; }
  CTransparentStatic* ExplanationControl() const { return explanation_; }
  // The push button of a control id (1020 OK, 1054 Yes, ...), or null.
  QPushButton* Button(int id) const { return buttons_.value(id, nullptr); }

 protected:
  // A dialog of `width` x `height` dialog units with `banner` at 0,0 (`banner_width` x 36), the
  // title at 10,0 (`title_width` x 36) and the explanation at 10,42 (`explanation_width` x
  // `explanation_height`); with `line` a black line at 0,35 across the banner.
  CBannerDialog(int width, int height, const QString& banner, int banner_width, int title_width,
                int explanation_width, int explanation_height, bool line);

  // Sets the title, drawn on one line over the banner: in the title font, or a smaller one down
  // to the dialog font's size where that is too wide (CTransparentStatic::FitOnOneLine).
  void SetTitle(const QString& title);

  // Adds a 50 x 14 button at x,y; a click ends the dialog with `result` unless `result` is 0.
  // Fit the row with FitButtons once its buttons are added.
  QPushButton* AddButton(int id, const QString& text, int x, int y, bool is_default, int result);

  // Fits the row of buttons `ids` (left to right) to their texts inside the dialog (FitButtonRow
  // with the templates' gap of 6 and margin of 7 dialog units).
  void FitButtons(std::initializer_list<int> ids, RowAnchor anchor);

  // Measures the explanation in the dialog's font, wrapped at its width, and gives it the
  // rectangle its text needs (same top left). Returns the new rectangle.
  QRect FitExplanation();

  // Sets the height of the dialog's client area, keeping its width.
  void SetClientHeight(int height);

  QLabel* banner_ = nullptr;
  QFrame* line_ = nullptr;
  CTransparentStatic* title_ = nullptr;
  CTransparentStatic* explanation_ = nullptr;
  QMap<int, QPushButton*> buttons_;
};

// Pixels between the explanation, the buttons and the dialog's bottom edge.
inline constexpr int kDialogGap = 13;

}  // namespace brelvo
