#include "updater/ui/wizard_page_welcome.h"

#include <QPainter>

#include "updater/core/language_ids.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

CModeFullPropWelcome::CModeFullPropWelcome(CModeFullSheet& sheet)
    : CModeFullPage(sheet, true, QString(), QString()),
      watermark_(
          LoadPicture(CSettings::GetInstance().GetLogoLarge(), kWatermarkSize, kWatermarkPicture)) {
  CTransparentStatic::Style style;
  style.no_prefix = true;
  title_ = new CTransparentStatic(QStringLiteral("[TITLE]"), style, Body());
  title_->setGeometry(DluRect(116, 6, 159, 20));
  explanation_ = new CTransparentStatic(QStringLiteral("[EXPLANATION]"), style, Body());
  explanation_->setGeometry(DluRect(116, 38, 159, 152));
}

void CModeFullPropWelcome::OnInitDialog() {
  QFont font(QStringLiteral("Verdana"));
  font.setPixelSize(19);
  font.setBold(true);
  title_->setFont(font);
  title_->SetText(Text(IDS_FULL_WELCOME_TITLE));
}

void CModeFullPropWelcome::OnSetActive() {
  explanation_->SetText(
      FormatId(IDS_FULL_WELCOME_EXPLANATION, {CSettings::GetInstance().GetAppName()}));
}

void CModeFullPropWelcome::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.drawPixmap(QPoint(0, 40), watermark_);
}

}  // namespace brelvo
