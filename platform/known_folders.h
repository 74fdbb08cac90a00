// The folders that Windows programs ask the shell for, mapped to the freedesktop (XDG) folders,
// and the stand-in for the user's temporary folder.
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

// The stand-in for the user's Windows temporary folder: "<state home>/corvane/temp/" with a
// trailing "/", where the state home is $XDG_STATE_HOME when it is an absolute path, else
// "<home>/.local/state" ($HOME, or the account's home folder when $HOME is unset). Like the
// Windows folder, and unlike /tmp or $TMPDIR, no restart clears it, so what an update keeps there
// (backups, its journal, the restore information) is found again after one. Tests point it
// elsewhere through XDG_STATE_HOME. Missing folders below the home (or of the given state home)
// are created with mode 0700. Fails with EPERM when "corvane" or "temp" is a link, no folder, or
// belongs to another user, and tightens a folder of the user that others may enter to 0700; with
// ENOENT when no existing home folder is known.
std::expected<std::string, std::error_code> UserTempFolder();

}  // namespace platform
