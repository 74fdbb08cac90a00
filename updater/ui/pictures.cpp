#include "updater/ui/pictures.h"

#include <QFileInfo>
#include <mutex>

#include "updater/core/settings.h"
#include "updater/ui/ui_text.h"

static void RegisterWizardResource() { Q_INIT_RESOURCE(wizard); }

namespace brelvo {

void InitWizardResources() {
  static std::once_flag once;
  std::call_once(once, RegisterWizardResource);
}

QPixmap LoadPicture(const std::string& file, QSize size, const QString& fallback) {
  InitWizardResources();
  if (!file.empty()) {
    QPixmap picture(Q(file));
    if (!picture.isNull() && picture.size() == size) return picture;
  }
  return QPixmap(fallback);
}

QIcon LoadWindowIcon() {
  InitWizardResources();
  const std::string file = CSettings::GetInstance().GetIcon();
  if (!file.empty() && QFileInfo(Q(file)).isFile()) {
    QPixmap picture(Q(file));
    if (!picture.isNull()) {
      return QIcon(picture.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
  }
  return QIcon(kApplicationIcon);
}

}  // namespace brelvo
