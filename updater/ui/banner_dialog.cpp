/*
 * Builds the frame of a fixed-size modal dialog and leaves it to a derived class to fill it. The
 * constructor places the banner, line, title and explanation, the last two with placeholder texts.
 * A derived class then sets the texts, adds its buttons and fits the row. FitExplanation has to
 * follow the explanation's text, since it measures it, and SetClientHeight comes last, once the
 * layout is known. Buttons and reject end the dialog through done, whose code DoModal returns.
 */
#include "updater/ui/banner_dialog.h"

#include <QFontMetrics>
#include <QPixmap>

#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"

namespace brelvo {

CBannerDialog::CBannerDialog(int width, int height, const QString& banner, int banner_width,
                             int title_width, int explanation_width, int explanation_height,
                             bool line)
    : QDialog(nullptr) {
  InitWizardResources();
  setFont(DialogFont());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setFixedSize(DluX(width), DluY(height));
  setWindowIcon(LoadWindowIcon());

  banner_ = new QLabel(this);
  banner_->setGeometry(DluRect(0, 0, banner_width, 36));
  banner_->setPixmap(QPixmap(banner));
  banner_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  if (line) {
    line_ = new QFrame(this);
    line_->setGeometry(0, DluY(35), DluX(banner_width), 1);
    line_->setFrameShape(QFrame::NoFrame);
    // The frame shape draws nothing, so the black comes from filling the widget with its palette's
    // Window colour; without this flag the line would not show.
    line_->setAutoFillBackground(true);
    QPalette p = line_->palette();
    p.setColor(QPalette::Window, Qt::black);
    line_->setPalette(p);
  }

  CTransparentStatic::Style title_style;
  title_style.center_image = true;
  title_style.no_prefix = true;
  title_ = new CTransparentStatic(QStringLiteral("[TITLE]"), title_style, this);
  title_->setGeometry(DluRect(10, 0, title_width, 36));
  title_->setFont(TitleFont());

  CTransparentStatic::Style text_style;
  text_style.no_prefix = true;
  explanation_ = new CTransparentStatic(QStringLiteral("[EXPLANATION]"), text_style, this);
  explanation_->setGeometry(DluRect(10, 42, explanation_width, explanation_height));
}

int CBannerDialog::DoModal() { return exec(); }

void CBannerDialog::SetTitle(const QString& title) {
  title_->SetText(title);
  title_->FitOnOneLine(TitleFont(), DialogFont().pixelSize());
}

QPushButton* CBannerDialog::AddButton(int id, const QString& text, int x, int y, bool is_default,
                                      int result) {
  auto* button = new QPushButton(text, this);
  button->setGeometry(DluRect(x, y, 50, 14));
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then go to
  // whichever has the focus instead of staying with the default button.
  button->setAutoDefault(false);
  button->setDefault(is_default);
  if (is_default) button->setFocus();
  // With 0 the click stays unconnected here, and the caller connects its own handler to the
  // returned button.
  if (result != 0) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  buttons_.insert(id, button);
  return button;
}

void CBannerDialog::FitButtons(std::initializer_list<int> ids, RowAnchor anchor) {
  std::vector<QPushButton*> row;
  for (int id : ids) {
    if (QPushButton* b = Button(id)) row.push_back(b);
  }
  FitButtonRow(row, DluX(6), DluX(7), anchor);
}

QRect CBannerDialog::FitExplanation() {
  QRect at = explanation_->geometry();
  QRect need = explanation_->MeasureText(at.width());
  // The measured width is rounded: where the text would wrap again at it, it keeps the width it
  // was measured at.
  if (need.width() < at.width() &&
      explanation_->MeasureText(need.width()).height() > need.height()) {
    need.setWidth(at.width());
  }
  QRect fitted(at.topLeft(), need.size());
  explanation_->setGeometry(fitted);
  return fitted;
}

// The size is fixed, so a plain resize could not change the height.
void CBannerDialog::SetClientHeight(int height) { setFixedSize(width(), height); }

// QDialog's own reject would end with QDialog::Rejected instead of the IDCANCEL that callers
// compare with.
void CBannerDialog::reject() { done(IDCANCEL); }

}  // namespace brelvo
