/*
 * Shows the version check in two steps: OnSetActive puts up the explanation and a "connecting"
 * status, and ShowVersionResult later replaces the status with the outcome. The constructor lays
 * out the controls with bracketed placeholder texts and keeps the feature rows hidden. The rows
 * are filled from CUpdateInfo, so the update description has to be loaded before a new version is
 * reported.
 */
#include "updater/ui/wizard_page_check.h"

#include "updater/core/language_ids.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/ui_text.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Tops of the feature rows in dialog units. The caption ends at 67 + 10 = 77, just above the first
// row.
constexpr int kFeatureTop[CModeFullPropCheck::kFeatureLabels] = {78, 87, 97, 107, 117};

}  // namespace

CModeFullPropCheck::CModeFullPropCheck(CModeFullSheet& sheet)
    : CModeFullPage(sheet, false, Text(IDS_FULL_CHECKVERSION_TITLE),
                    Text(IDS_FULL_CHECKVERSION_SUBTITLE)) {
  CTransparentStatic::Style style;
  style.no_prefix = true;
  explanation_ = new CTransparentStatic(QStringLiteral("[EXPLANATION]"), style, Body());
  explanation_->setGeometry(DluRect(0, 0, 275, 41));
  status_ = new CTransparentStatic(QStringLiteral("[STATUS]"), style, Body());
  status_->setGeometry(DluRect(0, 55, 275, 8));
  features_caption_ = new CTransparentStatic(QStringLiteral("[FEATURES]"), style, Body());
  features_caption_->setGeometry(DluRect(0, 67, 275, 10));
  features_caption_->hide();
  for (int i = 0; i < kFeatureLabels; ++i) {
    features_[i] = new CHyperlinkLabel("", true, Body());
    features_[i]->setText(QStringLiteral("[FEATURE%1]").arg(i + 1));
    features_[i]->setGeometry(DluRect(0, kFeatureTop[i], 275, 9));
    features_[i]->hide();
  }
}

void CModeFullPropCheck::OnSetActive() {
  explanation_->SetText(
      FormatId(IDS_FULL_CHECKVERSION_EXPLANATION, {CSettings::GetInstance().GetAppName()}));
  status_->SetText(Text(IDS_STATUS_CONNECTINGTOSERVER));
  features_caption_->hide();
}

void CModeFullPropCheck::ShowVersionResult(bool new_version) {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  if (!new_version) {
    status_->SetText(Text(IDS_STATUS_NONEWVERSION));
    return;
  }
  status_->SetText(FormatId(IDS_STATUS_NEWVERSION, {info.GetVersion()}));
  // The translated caption goes in as an argument, not as the format, so a '%' inside it stays as
  // it is.
  features_caption_->SetText(
      Q(FormatText("%s:\n", {Text(IDS_FULL_CHECKVERSION_FEATURES).toStdString()})));
  const CSettings& settings = CSettings::GetInstance();
  // Seven features show the first five; with none, the caption stays hidden.
  const int count = std::min(info.GetFeatureCount(), kFeatureLabels);
  for (int i = 0; i < count; ++i) {
    const CFeature feature = info.GetFeature(i);
    CHyperlinkLabel* label = features_[i];
    // FormatText puts a whole string in place of "%c", so the sign's two UTF-8 bytes stay
    // together.
    label->SetText(Q(FormatText("  %c %s", {"\u00bb", feature.text})));
    label->SetUrl(feature.link);
    label->SetAutoSize(true);
    label->SetLinkColor(settings.GetLinkColorLink());
    label->SetHoverColor(settings.GetLinkColorHover());
    label->show();
  }
  if (count > 0) features_caption_->show();
}

}  // namespace brelvo
