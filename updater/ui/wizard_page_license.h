// The licence page (TASK_LICENSE): the description's licence text, opened on "do not accept";
// only accepting enables Next.
#pragma once

#include <QRadioButton>

#include "updater/ui/edit_license.h"
#include "updater/ui/wizard_page.h"

namespace brelvo {

class CModeFullPropLicense : public CModeFullPage {
 public:
  explicit CModeFullPropLicense(CModeFullSheet& sheet);

  void OnSetActive() override;

  CEditLicense* LicenseText() const { return text_; }
  QRadioButton* AgreeButton() const { return agree_; }
  QRadioButton* NotAgreeButton() const { return not_agree_; }

 private:
  CEditLicense* text_ = nullptr;
  QRadioButton* agree_ = nullptr;
  QRadioButton* not_agree_ = nullptr;
};

}  // namespace brelvo
