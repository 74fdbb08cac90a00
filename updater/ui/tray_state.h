// What the tray icon shows: kept in one record that tests read, also where there is no tray.
#pragma once

#include <string>
#include <vector>

namespace brelvo {

// Kinds of balloon icons (the values of the system's balloon flags).
inline constexpr int kBalloonInfo = 1;
inline constexpr int kBalloonWarning = 2;
inline constexpr int kBalloonError = 3;

// One item of the tray icon's pop-up menu.
struct TrayMenuItem {
  int command = 0;  // the command posted when chosen; 0 for a separator
  std::string text;
  bool enabled = true;
  std::string bitmap;          // picture file of the item (both states); empty for none
  bool about_bitmaps = false;  // the built-in About pictures (unchecked and checked)
  bool IsSeparator() const { return command == 0; }
};

struct TrayBalloon {
  std::string text;
  std::string title;
  int icon_kind = kBalloonInfo;
  int timeout_seconds = 10;
};

struct TrayState {
  bool created = false;
  bool visible = false;
  int icon = 0;             // picture number shown; 0 while the settings' icon file is shown
  std::vector<int> frames;  // the animation's icon list
  bool animating = false;
  int frame_ticks = 0;             // animation steps taken
  std::string tooltip;             // as shown (cut to the tray's limit)
  std::vector<TrayMenuItem> menu;  // the menu shown last
  int menus_shown = 0;
  std::vector<TrayBalloon> balloons;  // every balloon asked for, in order
  bool balloon_shown = false;         // a balloon is on screen (not handed to the fallback)
};

}  // namespace brelvo
