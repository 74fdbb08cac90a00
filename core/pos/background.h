// The worker's tasks that run beside the windows: the link-state broadcaster, the release
// checker, the page's first view and the note watcher. They are stopped and joined when the
// worker ends.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "pkg/base/log/logger.h"

namespace pos::core {

// The rhythm of the release checker.
inline constexpr std::chrono::seconds kReleaseCheckEvery{3 * 60 * 60};

// Runs `fn` on a task of its own; the task is asked to stop and joined by StopBackground.
void Background(std::function<void(std::stop_token)> fn);

// Asks every background task to stop and joins them. Safe to call more than once.
void StopBackground();

// Forever: waits for a change of the link state and sends {"state": N} to the windows
// "secondary" and "main" as "event.page.proxyStateChg".
void broadcastConnState(std::stop_token stop);

// Checks for releases at once, then at every tick of `every` and whenever the first login
// announces itself on hasUpdate; sends an answer to the window "main" as "event.page.findUpdate".
void checkReleases(log::Logger& lg, std::chrono::milliseconds every, std::stop_token stop);

}  // namespace pos::core
