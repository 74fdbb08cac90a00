// The finish page: the run's closing text beside the large logo, and the choice to create the
// description's shortcuts (offered only when the description asks the user).
#pragma once

#include <QCheckBox>
#include <QPixmap>

#include "updater/ui/wizard_page.h"

namespace brelvo {

class CModeFullPropFinish : public CModeFullPage {
 public:
  explicit CModeFullPropFinish(CModeFullSheet& sheet);

  void OnSetActive() override;
  // Stores the shortcut choice (CUpdateInfo::SetCreateShortcuts), then asks the sheet to finish.
  void OnWizardFinish() override;

  CTransparentStatic* ExplanationControl() const { return explanation_; }
  QCheckBox* ShortcutsBox() const { return shortcuts_; }
  const QPixmap& Watermark() const { return watermark_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap watermark_;
  CTransparentStatic* explanation_ = nullptr;
  QCheckBox* shortcuts_ = nullptr;
  QCheckBox* user_data_ = nullptr;
};

}  // namespace brelvo
