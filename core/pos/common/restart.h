// The restart request of the worker.
#pragma once

#include <atomic>

namespace pos::core::common {

// Set by the page's restart request before it stops the desktop shell; read by the worker's
// start-up after the application has ended. False at start.
inline std::atomic<bool> RestartFlag{false};

}  // namespace pos::core::common
