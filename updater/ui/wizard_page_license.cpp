/*
 * Shows the licence text with two radio buttons whose clicks tell the sheet whether Next is
 * available. Each activation reloads the text and goes back to refusal.
 */
#include "updater/ui/wizard_page_license.h"

#include "updater/core/language_ids.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/ui_text.h"
#include "updater/update/update_info.h"

namespace brelvo {

CModeFullPropLicense::CModeFullPropLicense(CModeFullSheet& sheet)
    : CModeFullPage(sheet, false, Text(IDS_FULL_LICENSE_TITLE), Text(IDS_FULL_LICENSE_SUBTITLE)) {
  text_ = new CEditLicense(Body());
  text_->setGeometry(DluRect(0, 0, 275, 113));
  agree_ = new QRadioButton(QStringLiteral("[AGREE]"), Body());
  agree_->setGeometry(DluRect(0, 117, 275, 11));
  not_agree_ = new QRadioButton(QStringLiteral("[NOT AGREE]"), Body());
  not_agree_->setGeometry(DluRect(0, 130, 275, 11));
  // Connected to clicked, which setChecked in code does not emit: OnSetActive can reset the choice
  // without posting wizard buttons.
  QObject::connect(agree_, &QRadioButton::clicked, this,
                   [this] { sheet_.PostWizardButtons(PSWIZB_NEXT); });
  QObject::connect(not_agree_, &QRadioButton::clicked, this,
                   [this] { sheet_.PostWizardButtons(0); });
}

void CModeFullPropLicense::OnSetActive() {
  agree_->setText(Text(IDS_FULL_LICENSE_AGREE));
  not_agree_->setText(Text(IDS_FULL_LICENSE_NOTAGREE));
  text_->setPlainText(Q(CUpdateInfo::GetInstance().GetLicense()));
  // Both buttons share one parent, so Qt's auto-exclusive rule clears an earlier "agree" here.
  not_agree_->setChecked(true);
  not_agree_->setFocus();
}

}  // namespace brelvo
