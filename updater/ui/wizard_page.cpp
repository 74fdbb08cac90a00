#include "updater/ui/wizard_page.h"

#include "updater/ui/dialog_units.h"
#include "updater/ui/mode_full_sheet.h"

namespace brelvo {

namespace {

// The smallest font (in pixels) that the header's texts step down to.
constexpr int kSmallestHeaderPixels = 9;
// Room above the header's texts for the ink that rises above their font's ascent.
constexpr int kInkRoom = 3;

}  // namespace

CModeFullPage::CModeFullPage(CModeFullSheet& sheet, bool exterior, const QString& title,
                             const QString& subtitle)
    : QWidget(nullptr), sheet_(sheet), exterior_(exterior) {
  setFont(DialogFont());
  resize(kSheetWidth, kPageAreaHeight);
  body_ = new QWidget(this);
  body_->setGeometry(exterior ? QRect(0, 0, kSheetWidth, kPageAreaHeight) : kInteriorBody);
  if (exterior) return;
  // The header's title and subtitle, one line each over the header picture: a text that a
  // translation or a long application name makes wider than its place gets a smaller font.
  CTransparentStatic::Style style;
  style.no_prefix = true;
  style.no_word_wrap = true;
  // Each text starts where the header's lines stand (9 and 26 pixels down); its control begins
  // a few pixels higher, so the accents that rise above a small font's ascent are drawn too.
  title_ = new CTransparentStatic(title, style, this);
  title_->setGeometry(15, 9 - kInkRoom, 330, 16 + kInkRoom);
  title_->setContentsMargins(0, kInkRoom, 0, 0);
  QFont bold = DialogFont();
  bold.setBold(true);
  title_->FitOnOneLine(bold, kSmallestHeaderPixels);
  subtitle_ = new CTransparentStatic(subtitle, style, this);
  subtitle_->setGeometry(30, 26 - kInkRoom, 320, 30 + kInkRoom);
  subtitle_->setContentsMargins(0, kInkRoom, 0, 0);
  subtitle_->FitOnOneLine(DialogFont(), kSmallestHeaderPixels);
}

QString CModeFullPage::HeaderTitle() const { return title_ ? title_->Text() : QString(); }
QString CModeFullPage::HeaderSubtitle() const { return subtitle_ ? subtitle_->Text() : QString(); }

void CModeFullPage::OnWizardNext() { sheet_.OnWizardButton(kWizardNext); }
void CModeFullPage::OnWizardFinish() { sheet_.OnWizardButton(kWizardFinish); }
void CModeFullPage::OnFileProgress(int, const std::string&) {}
void CModeFullPage::OnTotalProgress(int) {}

}  // namespace brelvo
