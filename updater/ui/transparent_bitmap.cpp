/*
 * Paints pictures whose key-coloured pixels let the parent show through. A picture is masked
 * through MaskKeyColor when it is loaded or rendered, and painting then only copies the ready
 * result. The icon control also keeps its unmasked rendering, so that a new key can be applied
 * later.
 */
#include "updater/ui/transparent_bitmap.h"

#include <QPainter>

namespace brelvo {

QImage MaskKeyColor(const QImage& picture, QColor key) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  const QRgb wanted = key.rgb() & 0xffffff;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      // The alpha byte is left out of the comparison, so a half-transparent key pixel matches too;
      // 0 clears colour and alpha together.
      if ((line[x] & 0xffffff) == wanted) line[x] = 0;
    }
  }
  return out;
}

CTransparentBitmap::CTransparentBitmap(QWidget* parent) : QWidget(parent) {}

bool CTransparentBitmap::SetBitmap(const QString& path) {
  QImage loaded(path);
  if (loaded.isNull()) {
    picture_ = QImage();
    update();
    return false;
  }
  picture_ = MaskKeyColor(loaded, key_);
  update();
  return true;
}

void CTransparentBitmap::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  QRect source(0, 0, std::min(picture_.width(), width()), std::min(picture_.height(), height()));
  painter.drawImage(QPoint(0, 0), picture_, source);
}

CTransparentIcon::CTransparentIcon(QWidget* parent) : QWidget(parent) {}

// Takes effect at the next SetIcon; a picture already rendered keeps its old size.
void CTransparentIcon::SetSize(int width, int height) { size_ = QSize(width, height); }

void CTransparentIcon::SetTransparentColor(QColor color) {
  key_ = color;
  // Masks the kept rendering again, because pixels cleared for the old key cannot be recovered
  // from picture_.
  if (!rendered_.isNull()) picture_ = MaskKeyColor(rendered_, key_);
  update();
}

bool CTransparentIcon::SetIcon(const QIcon& icon) {
  icon_ = icon;
  Rebuild();
  return true;
}

void CTransparentIcon::Rebuild() {
  rendered_ = QImage(size_, QImage::Format_ARGB32);
  rendered_.fill(Qt::black);
  {
    // The inner block ends the painter before the image is read for masking.
    QPainter painter(&rendered_);
    icon_.paint(&painter, QRect(QPoint(0, 0), size_));
  }
  picture_ = MaskKeyColor(rendered_, key_);
  update();
}

void CTransparentIcon::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), picture_);
}

}  // namespace brelvo
