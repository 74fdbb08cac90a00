/*
 * Closes the wizard with a text over a full-page picture and, when the description asks for it, a
 * shortcut checkbox. OnSetActive fills in the texts and resets the checkbox, and OnWizardFinish
 * hands its state to CUpdateInfo. Being an exterior page, it gets no header controls from the base
 * class and paints its own background.
 */
#include "updater/ui/wizard_page_finish.h"

#include <QPainter>
#include <algorithm>

#include "updater/core/language_ids.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/pictures.h"
#include "updater/ui/ui_text.h"
#include "updater/update/update_info.h"

namespace brelvo {

CModeFullPropFinish::CModeFullPropFinish(CModeFullSheet& sheet)
    : CModeFullPage(sheet, true, Text(IDS_FULL_FINISH_TITLE),
                    FormatId(IDS_FULL_FINISH_SUBTITLE, {CSettings::GetInstance().GetAppName()})),
      watermark_(
          LoadPicture(CSettings::GetInstance().GetLogoLarge(), kWatermarkSize, kWatermarkPicture)) {
  CTransparentStatic::Style style;
  style.no_prefix = true;
  explanation_ = new CTransparentStatic(QStringLiteral("[EXPLANATION]"), style, Body());
  explanation_->setGeometry(DluRect(116, 9, 159, 111));
  shortcuts_ = new QCheckBox(QStringLiteral("[SHORTCUTS]"), Body());
  shortcuts_->setGeometry(DluRect(116, 140, 159, 10));
  user_data_ = new QCheckBox(QStringLiteral("[USERDATA]"), Body());
  user_data_->setGeometry(DluRect(116, 154, 159, 10));
  user_data_->hide();
  // The page paints itself white, so the text is fixed to black; a theme with light text would be
  // hard to read here.
  for (QCheckBox* box : {shortcuts_, user_data_}) {
    QPalette p = box->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    box->setPalette(p);
  }
}

void CModeFullPropFinish::OnSetActive() {
  const std::string app = CSettings::GetInstance().GetAppName();
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  explanation_->SetText(FormatId(IDS_FULL_FINISH_EXPLANATION, {app, app}));
  shortcuts_->setText(FormatId(IDS_FULL_FINISH_CREATESHORTCUTS, {app}));
  // The box (its indicator and its text) grows to the text, up to the page's right margin.
  const int template_width = DluX(159);
  // The upper bound is never below the template width, as std::clamp requires. With a template of
  // 240 pixels and room for 260, a hint of 300 gives 260 and a hint of 200 gives 240.
  const int room = Body()->width() - shortcuts_->x() - DluX(7);
  shortcuts_->resize(
      std::clamp(shortcuts_->sizeHint().width(), template_width, std::max(template_width, room)),
      shortcuts_->height());
  shortcuts_->setVisible(info.GetShortcutsAskUser() && info.GetShortcutCount() > 0);
  // Checked even while hidden: when the user is not asked, OnWizardFinish stores true.
  shortcuts_->setChecked(true);
}

void CModeFullPropFinish::OnWizardFinish() {
  // Stored first, so the choice is in place for whatever the sheet starts on Finish.
  CUpdateInfo::GetInstance().SetCreateShortcuts(shortcuts_->isChecked());
  sheet_.OnWizardButton(kWizardFinish);
}

void CModeFullPropFinish::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.drawPixmap(QPoint(0, 0), watermark_);
}

}  // namespace brelvo
