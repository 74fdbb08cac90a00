// The first wizard page (TASK_INIT): a welcome text beside the large logo.
#pragma once

#include <QPixmap>

#include "updater/ui/wizard_page.h"

namespace brelvo {

class CModeFullPropWelcome : public CModeFullPage {
 public:
  explicit CModeFullPropWelcome(CModeFullSheet& sheet);

  void OnInitDialog() override;
  void OnSetActive() override;

  CTransparentStatic* TitleControl() const { return title_; }
  CTransparentStatic* ExplanationControl() const { return explanation_; }
  // The [UPDATER] LOGOLARGE picture when it is exactly 164 x 314, else the built-in one.
  const QPixmap& Watermark() const { return watermark_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap watermark_;
  CTransparentStatic* title_ = nullptr;
  CTransparentStatic* explanation_ = nullptr;
};

}  // namespace brelvo
