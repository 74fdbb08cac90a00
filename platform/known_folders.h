// The folders that Windows programs ask the shell for, mapped to the freedesktop (XDG) folders,
// and the user's private temporary folder.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace platform {

// The Windows special folders the updater uses.
enum class KnownFolder {
  kProgramFiles,     // /opt
  kSystem,           // /usr/bin
  kWindows,          // /etc
  kProfile,          // $HOME
  kAppData,          // $XDG_DATA_HOME, default ~/.local/share
  kCommonAppData,    // the first of $XDG_DATA_DIRS, default /usr/local/share
  kStartMenu,        // $XDG_DATA_HOME/applications (where .desktop entries go)
  kCommonStartMenu,  // the first of $XDG_DATA_DIRS + /applications
  kDesktop,          // XDG_DESKTOP_DIR of user-dirs.dirs, default ~/Desktop
  kCommonDesktop,    // none on this platform: always empty
};

// The folder's absolute path without a trailing "/", or empty when the platform has none (or
// $HOME is unset for the user folders). Nothing is created.
std::string GetKnownFolder(KnownFolder folder);

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config; empty
// when neither gives one. Read anew on each call; nothing is created.
std::string GetUserConfigFolder();

// The user's private temporary folder, "<$TMPDIR or /tmp>/corvane-<uid>", with a trailing "/".
// Created with mode 0700 when missing. Fails with EPERM when the path is a link, no folder, or
// belongs to another user, and tightens a folder of the user that others may enter to 0700.
std::expected<std::string, std::error_code> PrivateTempFolder();

}  // namespace platform
