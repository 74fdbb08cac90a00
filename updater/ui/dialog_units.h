// The geometry of the updater's dialogs: templates are laid out in dialog units of an 8-point
// dialog font (a base unit of 6 x 13 pixels), turned into pixels here.
#pragma once

#include <QFont>
#include <QRect>

namespace brelvo {

inline int DluX(int dlu) { return (dlu * 6 + (dlu >= 0 ? 2 : -2)) / 4; }
inline int DluY(int dlu) { return (dlu * 13 + (dlu >= 0 ? 4 : -4)) / 8; }
inline QRect DluRect(int x, int y, int width, int height) {
  return QRect(DluX(x), DluY(y), DluX(width), DluY(height));
}

// The dialogs' font ("Microsoft Sans Serif" 8 points where it exists).
inline QFont DialogFont() {
  QFont font(QStringLiteral("Microsoft Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// The bold title font drawn over the banners: 20 pixels high, the default face.
inline QFont TitleFont() {
  QFont font;
  font.setPixelSize(17);
  font.setBold(true);
  return font;
}

}  // namespace brelvo
