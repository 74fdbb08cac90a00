#include "core/pkg/updater/settings.h"

#include <mutex>

namespace pos::updater {

namespace {

std::mutex& SettingsMu() {
  static std::mutex mu;
  return mu;
}

Settings& Slot() {
  static Settings s = DefaultSettings();
  return s;
}

}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.resource_dir = "resources";
  s.root_dir = "..";
  s.app_name = "pos";
  s.distribution = "5";
  s.app_version = "1";
  return s;
}

Settings CurrentSettings() {
  std::lock_guard lk(SettingsMu());
  return Slot();
}

void SetSettings(Settings s) {
  std::lock_guard lk(SettingsMu());
  Slot() = std::move(s);
}

}  // namespace pos::updater
