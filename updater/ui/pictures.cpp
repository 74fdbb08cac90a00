/*
 * Supplies window pictures from a configured file or a compiled-in Qt resource; both loaders
 * register the resources first, so the fallback path resolves whichever loader runs first.
 */
#include "updater/ui/pictures.h"

#include <QFileInfo>
#include <QImage>
#include <mutex>

#include "updater/core/settings.h"
#include "updater/ui/ui_text.h"

// Stays outside the namespace because Q_INIT_RESOURCE does not work inside one.
static void RegisterWizardResource() { Q_INIT_RESOURCE(wizard); }

namespace brelvo {

void InitWizardResources() {
  static std::once_flag once;
  std::call_once(once, RegisterWizardResource);
}

QPixmap LoadPicture(const std::string& file, QSize size, const QString& fallback) {
  InitWizardResources();
  if (!file.empty()) {
    QImage picture(Q(file));  // read from the file itself, never from a cache
    // A 436 x 58 file for a 435 x 58 slot is rejected, not scaled.
    if (!picture.isNull() && picture.size() == size) return QPixmap::fromImage(picture);
  }
  return QPixmap(fallback);
}

QIcon LoadWindowIcon() {
  InitWizardResources();
  const std::string file = CSettings::GetInstance().GetIcon();
  if (!file.empty() && QFileInfo(Q(file)).isFile()) {
    QImage picture(Q(file));
    if (!picture.isNull()) {
      return QIcon(QPixmap::fromImage(
          picture.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
  }
  return QIcon(kApplicationIcon);
}

}  // namespace brelvo
