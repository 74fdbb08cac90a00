#include "updater/core/run_mode_window.h"

#include <map>
#include <mutex>

namespace brelvo {

namespace {

struct Makers {
  std::mutex mu;
  std::map<std::string, RunModeWindowFactory> by_mode;  // guarded by mu
};

Makers& AllMakers() {
  static Makers* makers = new Makers();
  return *makers;
}

}  // namespace

void RegisterRunModeWindow(const std::string& mode, RunModeWindowFactory factory) {
  Makers& m = AllMakers();
  std::lock_guard lock(m.mu);
  m.by_mode[mode] = std::move(factory);
}

bool HasRunModeWindow(const std::string& mode) {
  Makers& m = AllMakers();
  std::lock_guard lock(m.mu);
  auto it = m.by_mode.find(mode);
  return it != m.by_mode.end() && it->second;
}

std::unique_ptr<RunModeWindow> MakeRunModeWindow(const RunModeContext& context) {
  RunModeWindowFactory factory;
  {
    Makers& m = AllMakers();
    std::lock_guard lock(m.mu);
    auto it = m.by_mode.find(context.mode);
    if (it == m.by_mode.end()) return nullptr;
    factory = it->second;
  }
  return factory ? factory(context) : nullptr;
}

}  // namespace brelvo
