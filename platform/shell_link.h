// Shell links as freedesktop desktop entries: the program a link starts, its arguments and the
// rest of what a Windows shortcut holds, written as a ".desktop" file that desktops show as a
// launcher.
#pragma once

#include <string>
#include <system_error>

namespace platform {

struct ShellLink {
  std::string target;       // the program
  std::string arguments;    // one text, split as Windows splits a command line
  std::string description;  // the launcher's name and comment; the target's file name when empty
  std::string working_dir;  // empty: none
  std::string icon_file;    // empty: none
};

// The file a link of `path` is written to: a ".lnk" ending becomes ".desktop", any other name
// gets ".desktop" appended (a ".desktop" name stays).
std::string DesktopEntryPath(const std::string& path);

// Writes the link as a desktop entry (mode 0755, as desktops want launchers), replacing an
// earlier one and making missing parent folders. Every value is written so that no character of
// it can add a line or a field, and the arguments are quoted as the desktop-entry format asks.
std::error_code SaveShellLink(const std::string& path, const ShellLink& link);

}  // namespace platform
