/*
 * White goes into all three palette groups, so the read-only box looks the same without focus or
 * when disabled.
 */
#include "updater/ui/edit_license.h"

namespace brelvo {

CEditLicense::CEditLicense(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  QPalette p = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Base, BackgroundColor());
  }
  setPalette(p);
  setBackgroundVisible(false);
}

}  // namespace brelvo
