/*
 * Runs the tray icon, its animation, balloons and menu, and records what they show in state_
 * whether or not tray_ exists. Animate, the animation timer and SetIcon all change the picture
 * through ShowFrame. Clicks and menu choices leave as messages posted to the window given to
 * Create, which therefore has to come first. A balloon ends through EndBalloon, by timer or by
 * click, while HideIcon drops it without a signal.
 */
#include "updater/ui/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <algorithm>

#include "updater/core/thread_messages.h"
#include "updater/ui/tray_pictures.h"

namespace brelvo {
namespace {

// The text cut to `limit` UTF-16 units, never inside a surrogate pair.
QString CutTooltip(const QString& text, int limit) {
  if (text.size() <= limit) return text;
  int n = limit;
  // Unit n - 1 is the last one kept. With a limit of 127 and a pair at units 126 and 127, the cut
  // would leave half a character, so only 126 units are kept.
  if (text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

QSystemTrayIcon::MessageIcon BalloonIcon(int kind) {
  switch (kind) {
    case kBalloonWarning:
      return QSystemTrayIcon::Warning;
    case kBalloonError:
      return QSystemTrayIcon::Critical;
    case kBalloonInfo:
      return QSystemTrayIcon::Information;
    default:
      return QSystemTrayIcon::NoIcon;
  }
}

}  // namespace

TrayIcon::TrayIcon(TimerClock& clock, bool use_system_tray) {
  animation_ = clock.MakeTimer([this] {
    if (state_.frames.empty()) return;
    // Wraps to the first frame: with three frames the index runs 0, 1, 2, 0.
    frame_ = (frame_ + 1) % state_.frames.size();
    ++state_.frame_ticks;
    ShowFrame(state_.frames[frame_]);
  });
  balloon_timer_ = clock.MakeTimer([this] { EndBalloon(); });
  if (use_system_tray) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
      // A click that arrives after the time-out finds the flag cleared, so BalloonGone is not
      // emitted twice for one balloon.
      if (state_.balloon_shown) EndBalloon();
    });
  }
}

TrayIcon::~TrayIcon() { HideIcon(); }

bool TrayIcon::SystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// Call it once: with a tray, each call connects the activated signal again, and a second
// connection would post each click twice.
void TrayIcon::Create(TargetId window, int id, const QIcon& icon, const std::string& tooltip) {
  window_ = window;
  id_ = id;
  state_.created = true;
  state_.visible = true;
  state_.icon = 0;
  state_.tooltip = CutTooltip(QString::fromStdString(tooltip), kTooltipLimit).toStdString();
  if (!tray_) return;
  tray_->setIcon(icon);
  tray_->setToolTip(QString::fromStdString(state_.tooltip));
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Reasons without a mapping, such as a middle click, leave 0 and post nothing.
            int mouse = 0;
            if (reason == QSystemTrayIcon::Context) mouse = WM_RBUTTONUP;
            if (reason == QSystemTrayIcon::DoubleClick) mouse = WM_LBUTTONDBLCLK;
            if (reason == QSystemTrayIcon::Trigger) mouse = WM_LBUTTONUP;
            if (mouse != 0) PostWindowMessage(window_, WMU_TRAY_NOTIFY, id_, mouse);
          });
  tray_->show();
}

void TrayIcon::SetIconList(int first, int last) {
  state_.frames.clear();
  // Both ends count: 3 to 5 gives three frames. With first above last the list stays empty and
  // Animate does nothing.
  for (int picture = first; picture <= last; ++picture) state_.frames.push_back(picture);
  frame_ = 0;
}

void TrayIcon::Animate(std::chrono::milliseconds period) {
  if (state_.frames.empty()) return;
  frame_ = 0;
  ShowFrame(state_.frames[0]);
  state_.animating = true;
  animation_->Start(period);
}

void TrayIcon::StopAnimation() {
  animation_->Stop();
  state_.animating = false;
}

// A running animation replaces this picture at its next tick, so call StopAnimation first if the
// picture is to stay.
void TrayIcon::SetIcon(int picture) { ShowFrame(picture); }

void TrayIcon::ShowFrame(int picture) {
  state_.icon = picture;
  if (tray_) tray_->setIcon(BuiltInIcon(picture));
}

void TrayIcon::SetTooltipText(const std::string& text) {
  const QString cut = CutTooltip(QString::fromStdString(text), kTooltipLimit);
  state_.tooltip = cut.toStdString();
  if (tray_) tray_->setToolTip(cut);
}

void TrayIcon::ShowBalloon(const std::string& text, const std::string& title, int icon_kind,
                           int timeout_seconds) {
  state_.balloons.push_back({text, title, icon_kind, timeout_seconds});
  const bool host = tray_ && QSystemTrayIcon::supportsMessages() && tray_->isVisible();
  // The fallback path returns before balloon_shown is set and the timer started, so no BalloonGone
  // follows from it.
  if (!host && balloon_fallback_) {
    balloon_fallback_(title, text);
    return;
  }
  // Without a tray host and a fallback the state stands for the tray's balloon.
  if (host) {
    tray_->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                       BalloonIcon(icon_kind), timeout_seconds * 1000);
  }
  state_.balloon_shown = true;
  // The time-out given to showMessage is only a hint to the platform, so this timer decides when
  // the balloon counts as gone. Zero or negative times become one second.
  balloon_timer_->Start(std::chrono::seconds(std::max(1, timeout_seconds)));
}

void TrayIcon::EndBalloon() {
  // The timer repeats, so it is stopped here to end the balloon just once. The flag is cleared
  // before the signal so that a slot reading State() sees no balloon.
  balloon_timer_->Stop();
  state_.balloon_shown = false;
  emit BalloonGone();
}

void TrayIcon::HideIcon() {
  StopAnimation();
  balloon_timer_->Stop();
  state_.balloon_shown = false;
  state_.visible = false;
  if (tray_) tray_->hide();
}

void TrayIcon::ShowMenu(const std::vector<TrayMenuItem>& items) {
  state_.menu = items;
  ++state_.menus_shown;
  if (!tray_) return;
  // popup() returns at once, so the menu has to live on in a member. Replacing it deletes the
  // previous menu together with its actions.
  menu_ = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : items) {
    if (item.IsSeparator()) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    if (item.about_bitmaps) {
      QIcon icon;
      icon.addPixmap(BuiltInPicture(kBitmapAboutUnchecked, QSize(14, 14)), QIcon::Normal,
                     QIcon::Off);
      icon.addPixmap(BuiltInPicture(kBitmapAboutChecked, QSize(14, 14)), QIcon::Normal, QIcon::On);
      action->setIcon(icon);
    } else if (!item.bitmap.empty()) {
      const QPixmap picture(QString::fromStdString(item.bitmap));
      // A picture that cannot be loaded leaves the item with its text alone.
      if (!picture.isNull()) action->setIcon(QIcon(picture));
    }
    // Copied by value, because the lambda runs after ShowMenu has returned, when `items` may be
    // gone.
    const int command = item.command;
    const TargetId window = window_;
    connect(action, &QAction::triggered, this,
            [window, command] { PostWindowMessage(window, WM_COMMAND, command); });
  }
  menu_->popup(QCursor::pos());
}

}  // namespace brelvo
