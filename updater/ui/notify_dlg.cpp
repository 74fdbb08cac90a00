/*
 * Drives a skinned pop-up through fade-in, countdown and fade-out, and paints its title. Two
 * repeating timers feed OnTimer: the fade timer moves alpha_ up or down according to direction_,
 * and the end of the fade-in starts the show timer, whose countdown ends in FadeOut. The mouse
 * steps into that cycle by pausing the countdown or by starting the fade-out early. The skin
 * decides size, position, window shape and the description's text colour, so a change of skin,
 * colour key or description rectangle recomputes what depends on it.
 */
#include "updater/ui/notify_dlg.h"

#include <QBitmap>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTextLayout>
#include <cmath>

#include "updater/core/constants.h"
#include "updater/core/text_helpers.h"
#include "updater/ui/ui_text.h"

namespace brelvo {
namespace {

QRect PrimaryWorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Draws the text word-wrapped into the rectangle; the last line that fits ends in an ellipsis
// when text is left over.
void DrawWrappedElided(QPainter& painter, const QRect& rect, const QString& text) {
  if (rect.width() <= 0 || rect.height() <= 0 || text.isEmpty()) return;
  const QFontMetrics metrics(painter.font());
  QTextLayout layout(text, painter.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  struct Piece {
    int start;
    int length;
    qreal y;
  };
  std::vector<Piece> lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before textLength is read, because it decides where the line breaks.
    line.setLineWidth(rect.width());
    lines.push_back({line.textStart(), line.textLength(), y});
    y += metrics.lineSpacing();
  }
  layout.endLayout();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Piece& p = lines[i];
    const bool next_fits =
        i + 1 < lines.size() && lines[i + 1].y + metrics.height() <= rect.height();
    QString shown = text.mid(p.start, p.length);
    if (i + 1 < lines.size() && !next_fits) {
      // Elides the whole remaining text, not just this line's piece, so that the ellipsis appears;
      // simplified() turns line breaks inside it into spaces.
      shown = metrics.elidedText(text.mid(p.start).simplified(), Qt::ElideRight, rect.width());
    }
    painter.drawText(QPointF(rect.left(), rect.top() + p.y + metrics.ascent()), shown.trimmed());
    if (!next_fits) break;
  }
}

// The relative luminance of a colour as the accessibility guidelines define it (0 to 1).
double Luminance(QColor c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

QRect ToQRect(const SettingsRect& rect) {
  // Built from a size because QRect's two-point constructor counts the bottom right corner as
  // inside. {12, 6, 260, 30} becomes 248 x 24 at (12, 6), with 259 as its last column.
  return QRect(QPoint(rect.left, rect.top), QSize(rect.right - rect.left, rect.bottom - rect.top));
}

CNotifyDlg::CNotifyDlg(const std::string& skin_path, NotifyEnvironment environment)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Without tracking, Qt reports moves only while a button is held, and neither the cursor change
  // nor the pause on a move would work.
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
  TimerClock& clock = environment.clock != nullptr ? *environment.clock : QtTimerClock();
  fade_timer_ = clock.MakeTimer([this] { OnTimer(kFadeTimer); });
  show_timer_ = clock.MakeTimer([this] { OnTimer(kShowTimer); });
  work_area_ = environment.work_area.value_or(PrimaryWorkArea());
  description_label_ = new QLabel(this);
  description_label_->setTextFormat(Qt::AutoText);
  description_label_->setWordWrap(true);
  description_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description_label_->setOpenExternalLinks(false);
  description_label_->setTextInteractionFlags(Qt::NoTextInteraction);
  // Lets mouse events over the description reach this window, which handles the hover and the
  // close area.
  description_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  description_label_->setGeometry(QRect());
  // Comes last because SetSkin reads work_area_ and sets the palette of description_label_.
  SetSkin(skin_path);
}

CNotifyDlg::~CNotifyDlg() = default;

void CNotifyDlg::SetSkin(const std::string& path) {
  skin_path_ = path;
  skin_ = path.empty() ? QImage() : QImage(QString::fromStdString(path));
  // One 32-bit format for whatever the file held; a skin without alpha becomes fully opaque.
  if (!skin_.isNull()) skin_ = skin_.convertToFormat(QImage::Format_ARGB32);
  const QSize size = skin_.isNull() ? QSize(0, 0) : skin_.size();
  // From the work area's own right and bottom edges, so a panel at the top or the left of the
  // screen does not push the pop-up off its corner.
  const int x = work_area_.x() + work_area_.width() - size.width() - kEdgeDistance;
  // A 300 x 100 skin in a 1920 x 1040 work area at the origin lands at (1610, 930).
  const int y = work_area_.y() + work_area_.height() - size.height() - kEdgeDistance;
  setGeometry(x, y, size.width(), size.height());
  ApplyShape();
  ApplyDescriptionColor();
  update();
}

void CNotifyDlg::ApplyDescriptionColor() {
  // The skin's mean colour under the description, without the pixels that are not part of the
  // window.
  const QRect area = description_rect_ & skin_.rect();
  // The alpha byte is dropped here and in the comparison below, so that the key matches by colour
  // alone.
  const QRgb key = ToQColor(color_key_).rgb() & RGB_MASK;
  double red = 0, green = 0, blue = 0;
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = skin_.pixel(x, y);
      if ((pixel & RGB_MASK) == key || qAlpha(pixel) == 0) continue;
      red += qRed(pixel);
      green += qGreen(pixel);
      blue += qBlue(pixel);
      ++count;
    }
  }
  // Stays black when no pixel counts: no skin, an empty rectangle, or nothing but cut-out pixels
  // under it.
  QColor text = Qt::black;
  if (count > 0) {
    const QColor mean(static_cast<int>(red / count), static_cast<int>(green / count),
                      static_cast<int>(blue / count));
    // Black or white, whichever gives the higher contrast ratio ((L1 + 0.05) / (L2 + 0.05)).
    const double l = Luminance(mean);
    // The choice flips at a luminance of about 0.18. A mean of (30, 60, 110) has about 0.046,
    // which gives white 10.9 and black 1.9, so the text turns white.
    if ((1.0 + 0.05) / (l + 0.05) > (l + 0.05) / 0.05) text = Qt::white;
  }
  QPalette palette = description_label_->palette();
  palette.setColor(QPalette::WindowText, text);
  description_label_->setPalette(palette);
}

void CNotifyDlg::ApplyShape() {
  if (skin_.isNull()) {
    clearMask();
    return;
  }
  const QColor key = ToQColor(color_key_);
  // The region holds the pixels that differ from the key; the alpha mask below can only take more
  // away.
  QRegion region(QBitmap::fromImage(skin_.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
  if (skin_.hasAlphaChannel()) {
    region &= QRegion(QBitmap::fromImage(skin_.createAlphaMask()));
  }
  setMask(region);
}

void CNotifyDlg::SetTitleColor(ColorRef color) {
  title_color_ = color;
  update();
}

void CNotifyDlg::SetTitleRect(const SettingsRect& rect) { title_rect_ = ToQRect(rect); }

void CNotifyDlg::SetDescriptionRect(const SettingsRect& rect) {
  description_rect_ = ToQRect(rect);
  description_label_->setGeometry(description_rect_);
  ApplyDescriptionColor();
}

void CNotifyDlg::SetCloseRect(const SettingsRect& rect) { close_rect_ = ToQRect(rect); }

void CNotifyDlg::SetTitleFont(const std::string& face, int size, const std::string& style) {
  const std::string lower = LowerCaseCopy(style);
  // Starts from a fresh font, so styles of an earlier call do not carry over; a size of 0 or less
  // keeps the default size.
  QFont font(QString::fromStdString(face));
  if (size > 0) font.setPointSize(size);
  font.setItalic(lower.find(kFontItalic) != std::string::npos);
  if (lower.find(kFontBold) != std::string::npos) font.setWeight(QFont::Bold);
  font.setUnderline(lower.find(kFontUnderline) != std::string::npos);
  font.setStrikeOut(lower.find(kFontStrikeOut) != std::string::npos);
  title_font_ = font;
  update();
}

void CNotifyDlg::SetTransparency(int alpha) {
  max_alpha_ = alpha >= 0 && alpha <= 255 ? alpha : 255;
}

void CNotifyDlg::SetTransparentColor(ColorRef color) {
  color_key_ = color;
  ApplyShape();
  ApplyDescriptionColor();
}

void CNotifyDlg::SetTitle(const std::string& text) {
  title_ = text;
  repaint();
}

void CNotifyDlg::SetDescription(const std::string& text) {
  description_ = text;
  description_label_->setText(QString::fromStdString(text));
}

void CNotifyDlg::Show() {
  // Leaves alpha_ alone, so a pop-up caught while fading out brightens again without a jump. One
  // already at its maximum overshoots on the first tick, which restarts the countdown.
  direction_ = Direction::kFadingIn;
  fade_timer_->Start(kFadeTick);
}

void CNotifyDlg::FadeOut() {
  direction_ = Direction::kFadingOut;
  show_timer_->Stop();
  // Otherwise the mouse leaving during the fade-out would start the countdown again.
  countdown_paused_ = false;
  fade_timer_->Start(kFadeTick);
}

bool CNotifyDlg::IsOnScreen() const {
  if (!HasSkin()) return false;
  // The second part covers the time between Show and the first fade tick, when the window is not
  // visible yet. The timer check matters because direction_ is kFadingIn from construction on.
  return isVisible() || (direction_ == Direction::kFadingIn && fade_timer_->IsActive());
}

bool CNotifyDlg::IsTimerRunning(int timer) const {
  if (timer == kFadeTimer) return fade_timer_->IsActive();
  if (timer == kShowTimer) return show_timer_->IsActive();
  return false;
}

void CNotifyDlg::OnTimer(int timer) {
  if (timer == kShowTimer) {
    // Decrements before the test, so a countdown of 30 runs out on the 31st tick.
    if (--countdown_ < 0) {
      show_timer_->Stop();
      FadeOut();
    }
    return;
  }
  if (timer != kFadeTimer) return;
  if (direction_ == Direction::kFadingIn) {
    alpha_ += fade_in_step_;
    // Reaching the maximum exactly does not end the fade. With a step of 10 and a maximum of 200,
    // tick 20 gives 200 and tick 21 gives 210, which is clamped and starts the countdown.
    if (alpha_ > max_alpha_) {
      alpha_ = max_alpha_;
      fade_timer_->Stop();
      countdown_ = show_ticks_;
      countdown_paused_ = false;
      show_timer_->Start(kShowTick);
    }
    ApplyAlpha();
    // Shown after the opacity is set, so the window first appears at its faint starting alpha.
    // Without a skin the timers run the same course while the window stays hidden.
    if (!isVisible() && HasSkin()) {
      show();
      raise();
    }
  } else {
    alpha_ -= fade_out_step_;
    const bool ended = alpha_ < 0;
    if (ended) {
      alpha_ = 0;
      hide();
      fade_timer_->Stop();
    }
    ApplyAlpha();
    // Emitted last, when the window is hidden, the timer stopped and alpha_ is 0; a slot may call
    // Show without having it undone here.
    if (ended) emit Hidden();
  }
}

void CNotifyDlg::ApplyAlpha() { setWindowOpacity(static_cast<qreal>(alpha_ & 0xFF) / 255.0); }

void CNotifyDlg::Hover() {
  // Does nothing during a fade, so countdown_paused_ is set only when a running countdown was
  // really stopped.
  if (!show_timer_->IsActive()) return;
  show_timer_->Stop();
  countdown_paused_ = true;
}

void CNotifyDlg::Leave() {
  // Only a countdown that the mouse paused goes on; a pop-up that is still fading in keeps its
  // own course.
  if (!countdown_paused_) return;
  countdown_paused_ = false;
  // countdown_ was not touched by the pause, so it goes on from the tick it had reached.
  show_timer_->Start(kShowTick);
}

void CNotifyDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!skin_.isNull()) painter.drawImage(QPoint(0, 0), skin_);
  painter.setPen(ToQColor(title_color_));
  painter.setFont(title_font_);
  DrawWrappedElided(painter, title_rect_, QString::fromStdString(title_));
}

void CNotifyDlg::mouseMoveEvent(QMouseEvent* event) {
  setCursor(close_rect_.contains(event->position().toPoint()) ? Qt::PointingHandCursor
                                                              : Qt::ArrowCursor);
  // Moves pause as well as entering: a mouse that came in during the fade-in pauses the countdown
  // with its first move after the countdown starts.
  Hover();
}

void CNotifyDlg::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on the release, so a press can still be dragged off the close area to cancel it.
  if (event->button() == Qt::LeftButton && close_rect_.contains(event->position().toPoint())) {
    FadeOut();
  }
}

void CNotifyDlg::enterEvent(QEnterEvent*) { Hover(); }

void CNotifyDlg::leaveEvent(QEvent*) { Leave(); }

}  // namespace brelvo
