// The station's three windows: the main window with the front end, the small secondary ("float")
// window opened after the first login, and the error window shown when no bundle is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/tovarine/options.h"

namespace pos::core::page {

// Width and height of the secondary window; the page may change only its height.
inline constexpr int64_t kSecondaryWidth = 360;
inline constexpr int64_t kSecondaryHeight = 90;

// The main window "main" at http://<host_port>/assets/index.html?<nanoseconds now>, 1280 × 760,
// frameless, hidden until its page is ready, answered by `handler`.
tovarine::WindowOption NewMainOpt(std::string_view host_port, tovarine::OptMessageHandler handler);

// The secondary window "secondary" at http://<host_port>/assets/index.html#/floatwindow?token=<t>,
// 360 × 90, transparent, frameless, always on top, not in the task bar, answered by `handler`.
// The token is percent-encoded, so any token keeps the address well formed.
tovarine::WindowOption NewSecondaryOpt(std::string_view host_port, std::string_view token,
                                       tovarine::OptMessageHandler handler);

// The error window "main" at ./resources/error.html, 400 × 200, with a frame; no handler.
tovarine::WindowOption NewErrOpt();

// Shows the secondary window when its page is ready and hides it instead of closing it.
void adaptSecondaryWindow(tovarine::ShellWindow& w);

// `text` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX.
std::string PercentEncode(std::string_view text);

}  // namespace pos::core::page
