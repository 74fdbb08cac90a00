/*
 * Paints the tray and dialog pictures in code at the size asked for. BuiltInPicture checks the
 * number, opens a painter on a transparent pixmap and picks a branch; badges and animation
 * segments are laid over the mark that DrawMark paints. These helpers take their lengths as
 * fractions of the rectangle they get, which keeps the proportions at any size. The application
 * icon is the exception: it is loaded and scaled.
 */
#include "updater/ui/tray_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "updater/ui/pictures.h"

namespace brelvo {
namespace {

const QColor kBrand(28, 92, 160);
const QColor kBrandLight(120, 180, 235);

// The application's mark: a rounded square with a circular arrow.
void DrawMark(QPainter& p, const QRectF& r, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, r.width() * 0.2, r.height() * 0.2);
  QPen pen(Qt::white, r.width() * 0.1, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF ring =
      r.adjusted(r.width() * 0.25, r.height() * 0.25, -r.width() * 0.25, -r.height() * 0.25);
  // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: this one runs
  // from 60 to 340 degrees and leaves an 80-degree gap on the right.
  p.drawArc(ring, 60 * 16, 280 * 16);
}

// Covers the lower right quarter of `r`. In a 32-pixel picture the badge is a 16-pixel circle
// whose box starts at (16, 16), and its sign is inset 4.48 pixels from that box.
void DrawBadge(QPainter& p, const QRectF& r, const QColor& fill, bool cross) {
  const QRectF b(r.x() + r.width() * 0.5, r.y() + r.height() * 0.5, r.width() * 0.5,
                 r.height() * 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(b);
  QPen pen(Qt::white, r.width() * 0.08, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QRectF in =
      b.adjusted(b.width() * 0.28, b.height() * 0.28, -b.width() * 0.28, -b.height() * 0.28);
  if (cross) {
    p.drawLine(in.topLeft(), in.bottomRight());
    p.drawLine(in.topRight(), in.bottomLeft());
  } else {
    QPainterPath tick;
    tick.moveTo(in.left(), in.center().y());
    tick.lineTo(in.center().x() - in.width() * 0.1, in.bottom());
    tick.lineTo(in.right(), in.top());
    // The brush is still set, so the path is filled as well; that does not show, because the fill
    // is the badge's own colour.
    p.drawPath(tick);
  }
}

// One frame of an animation: the mark with a bright segment at step `i` of `n`.
void DrawFrame(QPainter& p, const QRectF& r, int i, int n, const QColor& fill) {
  DrawMark(p, r, fill);
  QPen pen(kBrandLight, r.width() * 0.12, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QRectF ring =
      r.adjusted(r.width() * 0.25, r.height() * 0.25, -r.width() * 0.25, -r.height() * 0.25);
  // Step 0 starts at the top and later steps go clockwise: with `n` = 4 the starts are 90, 0, -90
  // and -180 degrees. The pen is wider than the white ring's, so it covers the ring.
  p.drawArc(ring, static_cast<int>(90 - 360.0 * i / n) * 16, 60 * 16);
}

}  // namespace

QPixmap BuiltInPicture(int id, QSize size) {
  // One test covers 112 to 128 because the three animation ranges follow each other without a gap.
  // A new number needs an entry here as well as a branch below.
  const bool known = id == kIconApplication || id == kIconError || id == kIconDone ||
                     (id >= kIconCheckFirst && id <= kIconInstallLast) ||
                     id == kBitmapAboutBanner || id == kBitmapAboutUnchecked ||
                     id == kBitmapAboutChecked || id == kBitmapLanguage;
  if (!known || size.isEmpty()) return QPixmap();
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, size.width(), size.height());
  if (id == kIconApplication) {
    InitWizardResources();
    p.drawPixmap(r.toRect(), QPixmap(kApplicationIcon));
  } else if (id == kIconError) {
    DrawMark(p, r, kBrand);
    DrawBadge(p, r, QColor(200, 40, 40), true);
  } else if (id == kIconDone) {
    DrawMark(p, r, kBrand);
    DrawBadge(p, r, QColor(40, 150, 60), false);
  } else if (id >= kIconCheckFirst && id <= kIconCheckLast) {
    DrawFrame(p, r, id - kIconCheckFirst, kIconCheckLast - kIconCheckFirst + 1, kBrand);
  } else if (id >= kIconDownloadFirst && id <= kIconDownloadLast) {
    DrawFrame(p, r, id - kIconDownloadFirst, kIconDownloadLast - kIconDownloadFirst + 1,
              QColor(30, 120, 90));
  } else if (id >= kIconInstallFirst && id <= kIconInstallLast) {
    DrawFrame(p, r, id - kIconInstallFirst, kIconInstallLast - kIconInstallFirst + 1,
              QColor(120, 70, 150));
  } else if (id == kBitmapAboutUnchecked || id == kBitmapAboutChecked) {
    // Both states show the same "i" and differ only in the fill. At 16 by 16 the stem runs from
    // 7.2 to 12.8 and the dot sits at 4.
    p.setPen(Qt::NoPen);
    p.setBrush(id == kBitmapAboutChecked ? QColor(40, 150, 60) : kBrand);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(Qt::white, std::max(1.0, r.width() / 7)));
    p.drawLine(QPointF(r.center().x(), r.height() * 0.45),
               QPointF(r.center().x(), r.height() * 0.8));
    p.drawPoint(QPointF(r.center().x(), r.height() * 0.25));
  } else if (id == kBitmapAboutBanner) {
    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0, kBrand);
    g.setColorAt(1, kBrandLight);
    p.fillRect(r, g);
    // The mark spans 0.1 to 0.9 of the height and the text starts at 1.2: for a height of 60, 6 to
    // 54 and 72.
    const qreal h = r.height() * 0.8;
    DrawMark(p, QRectF(r.height() * 0.1, r.height() * 0.1, h, h), QColor(255, 255, 255, 60));
    QFont font;
    font.setPixelSize(static_cast<int>(r.height() * 0.45));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r.adjusted(r.height() * 1.2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Brelvo"));
  } else if (id == kBitmapLanguage) {
    p.setPen(QPen(kBrand, std::max(1.0, r.width() / 16)));
    p.setBrush(QColor(225, 238, 250));
    const QRectF globe = r.adjusted(2, 2, -2, -2);
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(globe.adjusted(globe.width() * 0.3, 0, -globe.width() * 0.3, 0));
    p.drawLine(QPointF(globe.left(), globe.center().y()),
               QPointF(globe.right(), globe.center().y()));
  }
  return pixmap;
}

QIcon BuiltInIcon(int id) {
  QIcon icon;
  // Each size is painted anew, so line widths follow it. An unknown number adds no pixmap and
  // leaves the icon null.
  for (int side : {16, 24, 32, 48, 64}) {
    const QPixmap pixmap = BuiltInPicture(id, QSize(side, side));
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace brelvo
