// The pages of the full-mode wizard share this frame: a page fills the sheet's area above its
// buttons; an interior page shows its header title and subtitle over the sheet's header picture
// and keeps its controls in Body() below it, an exterior page (welcome, finish) paints the whole
// area itself. The sheet makes a page active only on WMU_TASK_START; Next and Finish never move
// the wizard on by themselves (they ask the sheet, which asks the update process).
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "updater/ui/transparent_static.h"

namespace brelvo {

class CModeFullSheet;

class CModeFullPage : public QWidget {
 public:
  // Header titles and subtitles are set at construction (interior pages only).
  CModeFullPage(CModeFullSheet& sheet, bool exterior, const QString& title,
                const QString& subtitle);

  bool IsExterior() const { return exterior_; }
  QString HeaderTitle() const;
  QString HeaderSubtitle() const;

  // Where the page's controls go (dialog units count from its top left).
  QWidget* Body() const { return body_; }

  // Runs once, before the first activation.
  virtual void OnInitDialog() {}
  // Fills the page each time the sheet makes it active.
  virtual void OnSetActive() {}
  // Next: asks the sheet (OnWizardButton 1); the page never advances by itself.
  virtual void OnWizardNext();
  // Finish: asks the sheet (OnWizardButton 4).
  virtual void OnWizardFinish();
  // Progress forwarded by the sheet to the active page.
  virtual void OnFileProgress(int percent, const std::string& text);
  virtual void OnTotalProgress(int percent);

 protected:
  CModeFullSheet& sheet_;

 private:
  bool exterior_;
  QWidget* body_ = nullptr;
  CTransparentStatic* title_ = nullptr;
  CTransparentStatic* subtitle_ = nullptr;
};

// Where the pages sit in the sheet (pixels).
inline constexpr int kSheetWidth = 435;
inline constexpr int kPageAreaHeight = 314;  // the exterior pages' watermark height
inline constexpr int kHeaderHeight = 58;
inline constexpr QRect kInteriorBody{11, 70, 413, 236};

}  // namespace brelvo
