// Test support for autostart entries: a simulated login that starts an entry as a desktop
// session does, through GLib's desktop-entry launcher (`gio launch`), which parses Exec and Path
// by the desktop-entry rules.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace platform::testing {

inline constexpr char kDesktopLauncher[] = "/usr/bin/gio";

inline bool HaveDesktopLauncher() { return std::filesystem::exists(kDesktopLauncher); }

// Starts the entry as a login would; true when the launcher started its program.
inline bool LaunchAtLogin(const std::string& entry) {
  SpawnOptions o;
  o.program = kDesktopLauncher;
  o.args = {"launch", entry};
  o.in = o.out = o.err = Stdio::kNull;
  auto child = Spawn(o);
  if (!child) return false;
  auto end = WaitFor(child->pid, std::chrono::seconds(20));
  if (!end || !*end) {
    Kill(child->pid, Signal::kKill);
    (void)Wait(child->pid);
    return false;
  }
  return (*end)->Exited(0);
}

}  // namespace platform::testing
