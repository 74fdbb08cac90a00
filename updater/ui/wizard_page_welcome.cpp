/*
 * Draws the first page: the large logo on white at the left, the title and explanation at the
 * right. The picture is loaded once, on construction; OnInitDialog sets the title and makes room
 * for it, and OnSetActive fills in the application's name.
 */
#include "updater/ui/wizard_page_welcome.h"

#include <QPainter>
#include <algorithm>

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
  // The font has to be set before the measuring below, which depends on it.
  title_->setFont(font);
  title_->SetText(Text(IDS_FULL_WELCOME_TITLE));
  // A title that needs more lines than its box grows down; the explanation moves down only when
  // the title would come closer than 4 dialog units, and ends where it ended.
  const int needed = title_->MeasureText(title_->width()).height();
  if (needed <= title_->height()) return;
  title_->resize(title_->width(), needed);
  // The template leaves 12 units between the two (6 + 20 = 26, up to 38), so the title can grow by
  // 8 before the explanation moves. The + 1 is there because QRect's bottom() is y + height - 1.
  const int top = std::max(explanation_->y(), title_->geometry().bottom() + 1 + DluY(4));
  explanation_->setGeometry(explanation_->x(), top, explanation_->width(),
                            explanation_->geometry().bottom() + 1 - top);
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
