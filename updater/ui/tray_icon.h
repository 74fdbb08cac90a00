// The tray icon of the silent modes: a QSystemTrayIcon where the platform has a tray; its state
// (icon frame, tooltip, menu, balloons) is kept in a TrayState either way, so that a desktop
// without a tray host (and the offscreen tests) run the same code.
#pragma once

#include <QIcon>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "updater/core/message_queue.h"
#include "updater/ui/tray_state.h"
#include "updater/ui/tray_timer.h"

class QMenu;
class QSystemTrayIcon;

namespace brelvo {

// Window messages of the tray: the command of a chosen menu item (wParam: its command number),
// and the mouse messages that WMU_TRAY_NOTIFY carries in lParam.
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr int WM_LBUTTONUP = 0x0202;
inline constexpr int WM_LBUTTONDBLCLK = 0x0203;
inline constexpr int WM_RBUTTONUP = 0x0205;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // The longest tooltip the tray shows (the rest is cut).
  static constexpr int kTooltipLimit = 127;

  // `use_system_tray` false keeps only the state (no tray host).
  TrayIcon(TimerClock& clock, bool use_system_tray);
  ~TrayIcon() override;

  // Whether this platform has a tray host now.
  static bool SystemTrayAvailable();

  // Shows the icon with its tooltip; mouse messages go to `window` as WMU_TRAY_NOTIFY (`id`,
  // mouse message), chosen menu items as WM_COMMAND.
  void Create(TargetId window, int id, const QIcon& icon, const std::string& tooltip);

  // The animation's frames: pictures first..last. Animate steps through them once per period,
  // without end, starting at the first; StopAnimation leaves the current frame.
  void SetIconList(int first, int last);
  void Animate(std::chrono::milliseconds period);
  void StopAnimation();

  void SetIcon(int picture);
  void SetTooltipText(const std::string& text);

  // A balloon with the text, title and icon kind. It stays on screen for its time-out or until
  // it is clicked (TrayState::balloon_shown), then BalloonGone is emitted; a new balloon takes
  // the place of the one shown. Without a tray host that can show balloons the fallback (the
  // notifier) shows title and text, when one is set, and no balloon is on screen.
  void ShowBalloon(const std::string& text, const std::string& title, int icon_kind,
                   int timeout_seconds);
  void SetBalloonFallback(std::function<void(const std::string&, const std::string&)> fallback) {
    balloon_fallback_ = std::move(fallback);
  }

  // Hides the icon and, with it, a balloon on screen (without BalloonGone).
  void HideIcon();

  // Shows the pop-up menu at the cursor; the chosen item's command is posted to the window.
  void ShowMenu(const std::vector<TrayMenuItem>& items);

  const TrayState& State() const { return state_; }

 signals:
  // The balloon on screen has timed out or was clicked.
  void BalloonGone();

 private:
  void ShowFrame(int picture);
  void EndBalloon();

  std::unique_ptr<RepeatingTimer> animation_;
  std::unique_ptr<RepeatingTimer> balloon_timer_;  // runs while a balloon is on screen
  std::unique_ptr<QSystemTrayIcon> tray_;          // null without a tray host
  std::unique_ptr<QMenu> menu_;
  std::function<void(const std::string&, const std::string&)> balloon_fallback_;
  TargetId window_ = 0;
  int id_ = 0;
  std::size_t frame_ = 0;
  TrayState state_;
};

}  // namespace brelvo
