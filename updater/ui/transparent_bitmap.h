// Pictures drawn over their parent's background with one key colour left out: a bitmap with
// magenta as the key (CTransparentBitmap) and an icon rendered onto black with a settable key
// (CTransparentIcon).
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

namespace brelvo {

// The picture with every pixel of `key` made fully transparent, so the parent shows there.
QImage MaskKeyColor(const QImage& picture, QColor key);

class CTransparentBitmap : public QWidget {
 public:
  explicit CTransparentBitmap(QWidget* parent = nullptr);

  // Loads the picture (a Qt resource path such as ":/..." or a file) and builds its mask; false,
  // leaving the control without a picture, when it cannot be loaded.
  bool SetBitmap(const QString& path);

  QSize BitmapSize() const { return picture_.size(); }
  QColor KeyColor() const { return key_; }

 protected:
  // Draws at the top left over the smaller of picture and control size; no background.
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  QColor key_{255, 0, 255};
};

class CTransparentIcon : public QWidget {
 public:
  explicit CTransparentIcon(QWidget* parent = nullptr);

  void SetSize(int width, int height);
  // Rebuilds the mask when an icon was set.
  void SetTransparentColor(QColor color);
  // Renders the icon at the set size onto black (its transparent parts stay black) and masks
  // the key colour. Returns true.
  bool SetIcon(const QIcon& icon);

  QSize IconSize() const { return size_; }
  QColor KeyColor() const { return key_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Rebuild();

  QIcon icon_;
  QImage rendered_;  // the icon on black, before masking
  QImage picture_;
  QColor key_{255, 0, 255};
  QSize size_{32, 32};
};

}  // namespace brelvo
