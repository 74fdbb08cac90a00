// The version-check page (TASK_CHECKVERSION): the status of the check, then the new version and
// up to five feature links.
#pragma once

#include <array>

#include "updater/ui/hyperlink_label.h"
#include "updater/ui/wizard_page.h"

namespace brelvo {

class CModeFullPropCheck : public CModeFullPage {
 public:
  static constexpr int kFeatureLabels = 5;

  explicit CModeFullPropCheck(CModeFullSheet& sheet);

  void OnSetActive() override;
  // After the check: with a new version its number and the features; without, "no new version".
  void ShowVersionResult(bool new_version);

  CTransparentStatic* StatusControl() const { return status_; }
  CTransparentStatic* FeaturesCaption() const { return features_caption_; }
  CHyperlinkLabel* FeatureLabel(int index) const { return features_.at(index); }
  CTransparentStatic* ExplanationControl() const { return explanation_; }

 private:
  CTransparentStatic* explanation_ = nullptr;
  CTransparentStatic* status_ = nullptr;
  CTransparentStatic* features_caption_ = nullptr;
  std::array<CHyperlinkLabel*, kFeatureLabels> features_{};
};

}  // namespace brelvo
