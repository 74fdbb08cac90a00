// The notifier: a skinned pop-up in the lower right of the work area that fades in, stays for a
// while (longer while the mouse rests on it) and fades out, or closes when its close area is
// clicked. Its look comes from the [NOTIFY] settings.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "updater/core/settings.h"
#include "updater/ui/tray_timer.h"

class QLabel;

namespace brelvo {

// What the notifier takes from its surroundings; tests give their own clock and work area.
struct NotifyEnvironment {
  TimerClock* clock = nullptr;     // null: the Qt event loop's timers
  std::optional<QRect> work_area;  // none: the primary screen's available geometry
};

// A frameless, topmost tool window (no taskbar button) shaped by its skin: pixels of the colour
// key, and transparent pixels of a skin with alpha, are not part of the window. It lives on the
// GUI thread; every method must be called there.
class CNotifyDlg : public QWidget {
  Q_OBJECT

 public:
  // The fade timer (one alpha step per tick) and the show timer (one countdown step per tick).
  static constexpr int kFadeTimer = 0;
  static constexpr int kShowTimer = 1;
  // The fade's tick: the shortest interval of the system's window timers.
  static constexpr std::chrono::milliseconds kFadeTick{10};
  static constexpr std::chrono::milliseconds kShowTick{100};
  // Distance of the pop-up from the work area's right and bottom edges.
  static constexpr int kEdgeDistance = 10;

  enum class Direction { kFadingIn = 0, kFadingOut = 1 };

  // Made hidden, with the skin of `skin_path` (see SetSkin).
  explicit CNotifyDlg(const std::string& skin_path, NotifyEnvironment environment = {});
  ~CNotifyDlg() override;

  // Loads the skin picture and places the window: x = work area's right edge - skin width - 10,
  // y = work area's bottom edge - skin height - 10, with the skin's size. A file that does not
  // load gives a 0 x 0 pop-up that never becomes visible.
  void SetSkin(const std::string& path);

  void SetTitleColor(ColorRef color);
  void SetTitleRect(const SettingsRect& rect);
  // Also moves the description label into the rectangle. The description is drawn in black or
  // white, whichever stands out more from the skin under it.
  void SetDescriptionRect(const SettingsRect& rect);
  void SetCloseRect(const SettingsRect& rect);
  // `size` in points; the style words "bold", "italic", "underline" and "strikeout" count as
  // substrings in any letter case, with any separator.
  void SetTitleFont(const std::string& face, int size, const std::string& style);
  void SetFadeInSpeed(int step) { fade_in_step_ = step; }
  void SetFadeOutSpeed(int step) { fade_out_step_ = step; }
  // In 100-ms ticks; the pop-up stays fully shown for (ticks + 1) x 100 ms.
  void SetShowTime(int ticks) { show_ticks_ = ticks; }
  // The maximum alpha, 0-255; any other value gives 255.
  void SetTransparency(int alpha);
  void SetTransparentColor(ColorRef color);

  // The title is drawn at once; the description is a label that renders simple HTML tags.
  void SetTitle(const std::string& text);
  void SetDescription(const std::string& text);

  // Starts fading in from the current alpha (in any state: a new notification restarts the show
  // time). FadeOut starts fading out from the current alpha.
  void Show();
  void FadeOut();

  // One tick of a timer (kFadeTimer or kShowTimer).
  void OnTimer(int timer);

  // Whether the pop-up is seen: from Show until its fade-out ends (never without a skin).
  bool IsOnScreen() const;

  // State, for the silent mode and tests.
  int CurrentAlpha() const { return alpha_; }
  int MaximumAlpha() const { return max_alpha_; }
  int Countdown() const { return countdown_; }
  Direction GetDirection() const { return direction_; }
  bool IsTimerRunning(int timer) const;
  const std::string& GetTitle() const { return title_; }
  const std::string& GetDescription() const { return description_; }
  const QFont& TitleFont() const { return title_font_; }
  QRect WorkArea() const { return work_area_; }
  bool HasSkin() const { return !skin_.isNull(); }

 signals:
  // The fade-out has ended: the pop-up is hidden.
  void Hidden();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void ApplyShape();
  // The description's colour for the skin's pixels under it (SetDescriptionRect).
  void ApplyDescriptionColor();
  void ApplyAlpha();
  void Hover();
  void Leave();

  std::unique_ptr<RepeatingTimer> fade_timer_;
  std::unique_ptr<RepeatingTimer> show_timer_;
  QRect work_area_;
  QImage skin_;
  QLabel* description_label_ = nullptr;  // child, owned by the widget
  std::string skin_path_;
  std::string title_;
  std::string description_;
  QFont title_font_;
  int max_alpha_ = 255;
  int alpha_ = 0;
  int show_ticks_ = 30;
  int countdown_ = 0;
  Direction direction_ = Direction::kFadingIn;
  int fade_in_step_ = 10;
  int fade_out_step_ = 10;
  ColorRef color_key_ = 0xFF00FF;
  ColorRef title_color_ = 0xFFFFFF;
  QRect title_rect_;
  QRect description_rect_;
  QRect close_rect_;
  bool countdown_paused_ = false;  // the show timer was stopped by the mouse resting on the pop-up
};

// The Qt rectangle of a settings rectangle (right and bottom exclusive).
QRect ToQRect(const SettingsRect& rect);

}  // namespace brelvo
