// Freedesktop desktop entries of type Application, the one writer of them in the tree (launchers
// for shell links, autostart entries). Every value is escaped so that no character of it can add
// a line or a field, and the arguments of Exec are quoted as the desktop-entry format asks.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

struct DesktopEntry {
  std::string name;
  std::string comment;            // empty: none
  std::vector<std::string> exec;  // the program, then its arguments
  std::string working_dir;        // Path; empty: none
  std::string icon;               // empty: none
  bool no_display = false;        // kept out of menus
};

// The entry's text.
std::string FormatDesktopEntry(const DesktopEntry& entry);

// Writes the entry to `file`, replacing an earlier one: written beside it with the mode `perms`
// from its creation on, synced, then renamed over it. Missing parent folders are made.
std::error_code WriteDesktopEntry(const std::string& file, const DesktopEntry& entry,
                                  std::filesystem::perms perms);

}  // namespace platform
