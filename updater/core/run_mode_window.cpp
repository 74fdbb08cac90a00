/*
 * Keeps a map from mode name to window maker, in which the last maker added for a name wins, and
 * calls the matching one on request.
 */
#include "updater/core/run_mode_window.h"

#include <utility>

namespace brelvo {

void RunModeWindows::Add(const std::string& mode, RunModeWindowFactory factory) {
  if (factory) {
    by_mode_[mode] = std::move(factory);
  } else {
    // Null makers are never stored, so Make can call what it finds; calling an empty std::function
    // would throw.
    by_mode_.erase(mode);
  }
}

void RunModeWindows::AddAll(const RunModeWindows& other) {
  for (const auto& [mode, factory] : other.by_mode_) by_mode_[mode] = factory;
}

std::unique_ptr<RunModeWindow> RunModeWindows::Make(const RunModeContext& context) const {
  auto it = by_mode_.find(context.mode);
  return it == by_mode_.end() ? nullptr : it->second(context);
}

}  // namespace brelvo
