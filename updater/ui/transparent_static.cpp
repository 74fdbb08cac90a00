/*
 * Draws and measures text with flags derived from the style in DrawFlags, so that both break lines
 * by the same rules. Painting fills no background and shortens the text on the fly when the style
 * has an ellipsis, leaving text_ whole. FitOnOneLine changes both the widget's font and the
 * ellipsis of its style.
 */
#include "updater/ui/transparent_static.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

namespace brelvo {

CTransparentStatic::CTransparentStatic(QWidget* parent) : QWidget(parent) {}

CTransparentStatic::CTransparentStatic(const QString& text, Style style, QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {}

void CTransparentStatic::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void CTransparentStatic::SetStyle(Style style) {
  style_ = style;
  update();
}

int CTransparentStatic::DrawFlags() const {
  int flags = 0;
  switch (style_.align) {
    case Align::kLeft:
      flags |= Qt::AlignLeft;
      break;
    case Align::kCenter:
      flags |= Qt::AlignHCenter;
      break;
    case Align::kRight:
      flags |= Qt::AlignRight;
      break;
  }
  if (!style_.no_prefix) flags |= Qt::TextShowMnemonic;
  // An ellipsis excludes wrapping: paintEvent cuts the text to the width of one line, so it must
  // not be broken again.
  const bool may_wrap = style_.ellipsis == Ellipsis::kNone && !style_.no_word_wrap;
  if (style_.center_image) return flags | Qt::AlignVCenter | Qt::TextSingleLine;
  return flags | Qt::AlignTop | (may_wrap ? Qt::TextWordWrap : 0);
}

void CTransparentStatic::FitOnOneLine(QFont font, int smallest_pixels) {
  // pixelSize() is -1 for a font set in points; QFontInfo then supplies the size in pixels.
  int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  const int flags = Qt::TextSingleLine | (style_.no_prefix ? 0 : Qt::TextShowMnemonic);
  auto too_wide = [&] {
    font.setPixelSize(pixels);
    return QFontMetrics(font).size(flags, text_).width() > contentsRect().width();
  };
  while (pixels > smallest_pixels && too_wide()) --pixels;
  // This call also puts the final size into the font. With a start of 15 and a smallest size of
  // 14, a text too wide at 15 steps to 14 and the loop stops without calling too_wide again, so
  // the font would still be at 15.
  style_.ellipsis = too_wide() ? Ellipsis::kEnd : Ellipsis::kNone;
  setFont(font);
  update();
}

QRect CTransparentStatic::MeasureText(int width) const {
  QFontMetrics metrics(font());
  if (text_.isEmpty()) return QRect(0, 0, width, 0);
  // The very tall box keeps its height from limiting the wrapped text; vertical centring is
  // dropped because only the size is returned.
  QRect r =
      metrics.boundingRect(QRect(0, 0, width, 1 << 20), DrawFlags() & ~Qt::AlignVCenter, text_);
  return QRect(0, 0, r.width(), r.height());
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  QString shown = text_;
  if (style_.ellipsis != Ellipsis::kNone) {
    Qt::TextElideMode mode = style_.ellipsis == Ellipsis::kPath ? Qt::ElideMiddle : Qt::ElideRight;
    shown = QFontMetrics(font()).elidedText(text_, mode, contentsRect().width());
  }
  painter.drawText(contentsRect(), DrawFlags(), shown);
}

}  // namespace brelvo
