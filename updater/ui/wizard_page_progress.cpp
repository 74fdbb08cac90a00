/*
 * Builds and updates the progress pages: download and install share one layout with a file bar and
 * a total bar, and rollback has a total bar alone. Small helpers make the labels and bars as
 * children of the page body, which owns them. Activation puts up the explanation and a first
 * status with the percentages at zero; the progress calls then replace those texts as work
 * advances.
 */
#include "updater/ui/wizard_page_progress.h"

#include "updater/core/language_ids.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

namespace {

CTransparentStatic* MakeText(const QString& text, QWidget* parent, QRect at,
                             CTransparentStatic::Align align = CTransparentStatic::Align::kLeft) {
  CTransparentStatic::Style style;
  style.no_prefix = true;
  style.align = align;
  auto* label = new CTransparentStatic(text, style, parent);
  label->setGeometry(at);
  return label;
}

// The bar's own text is off because a separate label beside it shows the percentage. The range
// lets callers pass a percentage directly as the value.
QProgressBar* MakeBar(QWidget* parent, QRect at) {
  auto* bar = new QProgressBar(parent);
  bar->setGeometry(at);
  bar->setTextVisible(false);
  bar->setRange(0, 100);
  return bar;
}

// Only "%1" is a place for arg; the last '%' is kept, so 45 gives "45%".
QString Percent(int percent) { return QStringLiteral("%1%").arg(percent); }

}  // namespace

// `percent_x` is the left edge of both percentage labels in dialog units. Their width fills the
// row up to 275: 250 leaves 25 and 248 leaves 27, so the right-aligned numbers end at the same
// edge.
CModeFullPropProgress::CModeFullPropProgress(CModeFullSheet& sheet, const QString& title,
                                             const QString& subtitle, const QString& file_template,
                                             int percent_x)
    : CModeFullPage(sheet, false, title, subtitle) {
  const int percent_width = 275 - percent_x;
  file_line_ = MakeText(file_template, Body(), DluRect(0, 0, 245, 8));
  file_bar_ = MakeBar(Body(), DluRect(0, 12, 245, 14));
  file_percent_ =
      MakeText(QStringLiteral("[##%]"), Body(), DluRect(percent_x, 14, percent_width, 9),
               CTransparentStatic::Align::kRight);
  total_line_ = MakeText(QStringLiteral("Total progress:"), Body(), DluRect(0, 35, 245, 8));
  total_bar_ = MakeBar(Body(), DluRect(0, 47, 245, 14));
  total_percent_ =
      MakeText(QStringLiteral("[##%]"), Body(), DluRect(percent_x, 49, percent_width, 9),
               CTransparentStatic::Align::kRight);
  explanation_ = MakeText(QStringLiteral("[EXPLANATION]"), Body(), DluRect(0, 70, 275, 64));
}

// Both lines show the same status until the first progress call for each one replaces it.
void CModeFullPropProgress::Reset(const QString& explanation, const QString& status) {
  explanation_->SetText(explanation);
  file_line_->SetText(status);
  total_line_->SetText(status);
  file_bar_->setRange(0, 100);
  total_bar_->setRange(0, 100);
  file_percent_->SetText(Percent(0));
  total_percent_->SetText(Percent(0));
}

// `percent` is expected within 0 to 100: QProgressBar ignores a value outside its range, while the
// label would still print it.
void CModeFullPropProgress::OnFileProgress(int percent, const std::string& text) {
  file_bar_->setValue(percent);
  file_percent_->SetText(Percent(percent));
  const QString line = FormatId(IDS_FULL_FILEPROGRESS, {text});
  // Many calls can carry the same text while one item advances, so the label is set only when its
  // line changes.
  if (line != file_line_->Text()) file_line_->SetText(line);
}

void CModeFullPropProgress::OnTotalProgress(int percent) {
  total_bar_->setValue(percent);
  total_percent_->SetText(Percent(percent));
  total_line_->SetText(Text(IDS_FULL_TOTALPROGRESS));
}

CModeFullPropDownload::CModeFullPropDownload(CModeFullSheet& sheet)
    : CModeFullPropProgress(sheet, Text(IDS_FULL_DOWNLOAD_TITLE), Text(IDS_FULL_DOWNLOAD_SUBTITLE),
                            QStringLiteral("File progress: [FILENAME]"), 250) {}

void CModeFullPropDownload::OnSetActive() {
  Reset(FormatId(IDS_FULL_DOWNLOAD_EXPLANATION, {CSettings::GetInstance().GetAppName()}),
        Text(IDS_STATUS_CONNECTINGTOSERVER));
}

// The application name is put into the subtitle here, once, so the settings must be read before
// the page is made. The explanation takes the name afresh at each activation.
CModeFullPropInstall::CModeFullPropInstall(CModeFullSheet& sheet)
    : CModeFullPropProgress(
          sheet, Text(IDS_FULL_INSTALL_TITLE),
          FormatId(IDS_FULL_INSTALL_SUBTITLE, {CSettings::GetInstance().GetAppName()}),
          QStringLiteral("Action progress: [ACTION NAME]"), 248) {}

void CModeFullPropInstall::OnSetActive() {
  Reset(FormatId(IDS_FULL_INSTALL_EXPLANATION, {CSettings::GetInstance().GetAppName()}),
        Text(IDS_STATUS_INITIALIZING));
}

// With no file row, the total row moves to the top and the explanation starts at 35 instead of 70.
// Its height of 99 ends it at 134, the same bottom as 70 + 64 on the other two pages.
CModeFullPropRollback::CModeFullPropRollback(CModeFullSheet& sheet)
    : CModeFullPage(sheet, false, Text(IDS_FULL_ROLLBACK_TITLE),
                    FormatId(IDS_FULL_ROLLBACK_SUBTITLE, {CSettings::GetInstance().GetAppName()})) {
  total_line_ =
      MakeText(QStringLiteral("Total progress: [ACTION NAME]"), Body(), DluRect(0, 0, 245, 8));
  total_bar_ = MakeBar(Body(), DluRect(0, 12, 245, 14));
  total_percent_ = MakeText(QStringLiteral("[##%]"), Body(), DluRect(248, 14, 27, 9),
                            CTransparentStatic::Align::kRight);
  explanation_ = MakeText(QStringLiteral("[EXPLANATION]"), Body(), DluRect(0, 35, 275, 99));
}

void CModeFullPropRollback::OnSetActive() {
  explanation_->SetText(
      FormatId(IDS_FULL_ROLLBACK_EXPLANATION, {CSettings::GetInstance().GetAppName()}));
  total_line_->SetText(Text(IDS_STATUS_INITIALIZING));
  total_bar_->setRange(0, 100);
  total_percent_->SetText(Percent(0));
}

// The first call also replaces the "initializing" status that OnSetActive left in the line.
void CModeFullPropRollback::OnTotalProgress(int percent) {
  total_bar_->setValue(percent);
  total_percent_->SetText(Percent(percent));
  total_line_->SetText(Text(IDS_FULL_TOTALPROGRESS));
}

}  // namespace brelvo
