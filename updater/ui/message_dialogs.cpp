/*
 * Builds the message dialogs on a common banner dialog, following one sequence: set the texts, add
 * the buttons, fit them to their labels, fit the explanation, then move the buttons under it and
 * set the height from them. Each step reads geometry the one before it settled, so the order
 * matters. The error dialog repeats the later steps whenever its extra part opens or closes, while
 * the others are laid out once.
 */
#include "updater/ui/message_dialogs.h"

#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

namespace {

// Dialog units, not pixels. The text height and the button row are only starting values: fitting
// the explanation replaces both.
constexpr int kWidth = 200;
constexpr int kTitleWidth = 151;
constexpr int kTextWidth = 180;
constexpr int kTextHeight = 53;
constexpr int kButtonsY = 100;

// Changes the vertical position only, keeping the x that FitButtons chose. Ids without a button
// are skipped.
void PlaceButtons(CBannerDialog& dialog, std::initializer_list<int> ids, int top) {
  for (int id : ids) {
    QPushButton* b = dialog.Button(id);
    if (b != nullptr) b->move(b->x(), top);
  }
}

}  // namespace

CConfirmationDlg::CConfirmationDlg(const std::string& caption, const std::string& title,
                                   const std::string& explanation, const std::string& yes,
                                   const std::string& no)
    : CBannerDialog(kWidth, 121, kConfirmationBanner, kWidth, kTitleWidth, kTextWidth, kTextHeight,
                    true) {
  setWindowTitle(Q(caption));
  SetTitle(Q(title));
  explanation_->SetText(Q(explanation));
  AddButton(kIdYesButton, Q(yes), 47, kButtonsY, true, IDYES);
  AddButton(kIdNoButton, Q(no), 103, kButtonsY, false, IDNO);
  FitButtons({kIdYesButton, kIdNoButton}, RowAnchor::kCentre);
  QRect text = FitExplanation();
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. A text 20 pixels high at
  // y 60 has bottom 79, so with the gap of 13 the buttons start at 93.
  PlaceButtons(*this, {kIdYesButton, kIdNoButton}, text.bottom() + 1 + kDialogGap);
  SetClientHeight(Button(kIdYesButton)->geometry().bottom() + 1 + kDialogGap);
}

CErrorDlg::CErrorDlg(const std::string& caption, const std::string& title,
                     const std::string& explanation, const std::string& more, const std::string& ok,
                     const std::string& more_label)
    : CBannerDialog(kWidth, 169, kErrorBanner, kWidth, kTitleWidth, kTextWidth, kTextHeight, true),
      more_label_(Q(more_label)) {
  setWindowTitle(Q(caption));
  SetTitle(Q(title));
  explanation_->SetText(Q(explanation));
  AddButton(kIdOkButton, Q(ok), 46, kButtonsY, true, IDOK);
  // It has no label yet and passes 0 where the closing buttons pass a result; its click goes to
  // ToggleMore.
  QPushButton* more_button = AddButton(kIdMoreButton, QString(), 102, kButtonsY, false, 0);
  connect(more_button, &QPushButton::clicked, this, [this] { ToggleMore(); });

  more_line_ = new QFrame(this);
  // The x and width set here stay, while the y is replaced by Layout each time the part is opened.
  more_line_->setGeometry(DluX(10), DluY(120), DluX(180), 1);
  more_line_->setFrameShape(QFrame::NoFrame);
  // The line is a frameless widget one pixel high, visible only through its filled background.
  more_line_->setAutoFillBackground(true);
  QPalette grey = more_line_->palette();
  grey.setColor(QPalette::Window, Qt::gray);
  more_line_->setPalette(grey);
  more_line_->hide();

  CTransparentStatic::Style text_style;
  text_style.no_prefix = true;
  more_ = new CTransparentStatic(Q(more), text_style, this);
  more_->setGeometry(DluRect(10, 130, 180, 28));
  more_->hide();

  // The label must be in place before FitButtons, which sizes the button by it.
  more_button->setText(Q(FormatText("%s >>", {more_label})));
  FitButtons({kIdOkButton, kIdMoreButton}, RowAnchor::kCentre);
  more_button->setEnabled(!more.empty());
  Layout();
}

// The two labels can differ in width, so the row is fitted again before Layout takes its
// positions.
void CErrorDlg::ToggleMore() {
  more_shown_ = !more_shown_;
  std::string label = more_label_.toStdString();
  Button(kIdMoreButton)->setText(Q(FormatText(more_shown_ ? "<< %s" : "%s >>", {label})));
  FitButtons({kIdOkButton, kIdMoreButton}, RowAnchor::kCentre);
  Layout();
}

// Runs at construction and after each toggle, and computes everything afresh from the explanation,
// so repeated toggling cannot make the dialog creep in size.
void CErrorDlg::Layout() {
  QRect text = FitExplanation();
  const int buttons_top = text.bottom() + 1 + kDialogGap;
  PlaceButtons(*this, {kIdOkButton, kIdMoreButton}, buttons_top);
  const int buttons_bottom = Button(kIdOkButton)->geometry().bottom() + 1;
  if (!more_shown_) {
    more_line_->hide();
    more_->hide();
    SetClientHeight(buttons_bottom + kDialogGap);
    return;
  }
  more_line_->setGeometry(more_line_->x(), buttons_bottom + kDialogGap, more_line_->width(), 1);
  more_line_->show();
  QRect need = more_->MeasureText(DluX(180));
  // The 27 pixels are the gap of 13, the line of 1 and another gap of 13. With the buttons ending
  // at 116, the line lies at 129 and the text starts at 143. Its height is the measured one, so
  // long text makes the dialog taller.
  more_->setGeometry(QRect(QPoint(more_->x(), buttons_bottom + 27), need.size()));
  more_->show();
  SetClientHeight(more_->geometry().bottom() + 1 + kDialogGap);
}

CInformationDlg::CInformationDlg(const std::string& caption, const std::string& title,
                                 const std::string& explanation, const std::string& ok)
    : CInformationDlg(kInformationBanner, caption, title, explanation, ok) {}

// Shared by the notice and the warning: the banner is the only thing that varies, so both get the
// same layout for the same texts.
CInformationDlg::CInformationDlg(const QString& banner, const std::string& caption,
                                 const std::string& title, const std::string& explanation,
                                 const std::string& ok)
    : CBannerDialog(kWidth, 121, banner, kWidth, kTitleWidth, kTextWidth, kTextHeight, true) {
  setWindowTitle(Q(caption));
  SetTitle(Q(title));
  explanation_->SetText(Q(explanation));
  AddButton(kIdOkButton, Q(ok), 74, kButtonsY, true, IDOK);
  FitButtons({kIdOkButton}, RowAnchor::kCentre);
  QRect text = FitExplanation();
  PlaceButtons(*this, {kIdOkButton}, text.bottom() + 1 + kDialogGap);
  SetClientHeight(Button(kIdOkButton)->geometry().bottom() + 1 + kDialogGap);
}

CWarningDlg::CWarningDlg(const std::string& caption, const std::string& title,
                         const std::string& explanation, const std::string& ok)
    : CInformationDlg(kWarningBanner, caption, title, explanation, ok) {}

}  // namespace brelvo
