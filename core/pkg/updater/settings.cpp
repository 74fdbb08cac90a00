/*
 * Holds one process-wide Settings value behind a mutex and hands out copies, so a caller keeps a
 * consistent snapshot even when SetSettings replaces the value meanwhile.
 */
#include "core/pkg/updater/settings.h"

#include <mutex>

#include "pkg/dirs.h"
#include "pkg/settings.h"

namespace pos::updater {

const char* const kCheckUpdateUrl = POS_CHECK_UPDATE_URL;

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
  // An empty base folder gives a relative path, resolved against the working directory.
  s.resource_dir = baseDir().empty() ? std::string("resources") : baseDir() + "/resources";
  s.root_dir = rootDir();
  s.app_name = appName;
  s.distribution = distribution;
  s.app_version = appVersion;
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
