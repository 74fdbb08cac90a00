#include "updater/ui/wizard_page.h"

#include "updater/ui/dialog_units.h"
#include "updater/ui/mode_full_sheet.h"

namespace brelvo {

CModeFullPage::CModeFullPage(CModeFullSheet& sheet, bool exterior, const QString& title,
                             const QString& subtitle)
    : QWidget(nullptr), sheet_(sheet), exterior_(exterior) {
  setFont(DialogFont());
  resize(kSheetWidth, kPageAreaHeight);
  body_ = new QWidget(this);
  body_->setGeometry(exterior ? QRect(0, 0, kSheetWidth, kPageAreaHeight) : kInteriorBody);
  if (exterior) return;
  CTransparentStatic::Style style;
  style.no_prefix = true;
  style.no_word_wrap = true;
  title_ = new CTransparentStatic(title, style, this);
  QFont bold = DialogFont();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setGeometry(15, 9, 330, 16);
  style.no_word_wrap = false;
  subtitle_ = new CTransparentStatic(subtitle, style, this);
  subtitle_->setGeometry(30, 26, 320, 30);
}

QString CModeFullPage::HeaderTitle() const { return title_ ? title_->Text() : QString(); }
QString CModeFullPage::HeaderSubtitle() const { return subtitle_ ? subtitle_->Text() : QString(); }

void CModeFullPage::OnWizardNext() { sheet_.OnWizardButton(kWizardNext); }
void CModeFullPage::OnWizardFinish() { sheet_.OnWizardButton(kWizardFinish); }
void CModeFullPage::OnFileProgress(int, const std::string&) {}
void CModeFullPage::OnTotalProgress(int) {}

}  // namespace brelvo
