/*
 * Resolves folder paths from the environment, falling back to defaults when an XDG variable is
 * unset or not absolute. The lookups behind GetKnownFolder and GetUserConfigFolder make nothing on
 * disk, and a user folder comes back empty when neither its variable nor HOME gives one.
 * UserTempFolder is the one that creates folders: it picks a state home, makes its missing levels,
 * then has MakeOwnFolder make and check the two folders below it.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// Keeps a lone "/", so the root does not turn into an empty string, which callers read as no
// folder.
std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string Home() { return StripSlash(Env("HOME")); }

std::string DataHome() {
  std::string v = Env("XDG_DATA_HOME");
  if (!v.empty() && v.front() == '/') return StripSlash(v);
  std::string home = Home();
  return home.empty() ? "" : home + "/.local/share";
}

std::string FirstDataDir() {
  std::string v = Env("XDG_DATA_DIRS");
  // Without a colon find gives npos and substr takes the whole value; "/srv/share/:/usr/share"
  // gives "/srv/share/". A relative first entry leads to the default, not to the second entry.
  std::string first = v.substr(0, v.find(':'));
  if (first.empty() || first.front() != '/') return "/usr/local/share";
  return StripSlash(first);
}

std::string ConfigHome() {
  std::string v = Env("XDG_CONFIG_HOME");
  if (!v.empty() && v.front() == '/') return StripSlash(v);
  std::string home = Home();
  return home.empty() ? "" : home + "/.config";
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs, as xdg-user-dirs writes it.
std::string DesktopDir() {
  std::string home = Home();
  if (home.empty()) return "";
  std::string config = ConfigHome();
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // "$HOME/Desktop" loses its first 5 characters and becomes the home path plus "/Desktop". A
    // value that is still not absolute is passed over, and the following lines are tried.
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return StripSlash(value);
  }
  return home + "/Desktop";
}

// Makes `dir` (mode 0700) when missing; checks that it is a folder of the user's, not a link, and
// tightens it to 0700 when others may enter it.
std::error_code MakeOwnFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::error_code(errno, std::generic_category());
  }
  struct stat st;
  // mkdir answers EEXIST for a link too; lstat then looks at the link itself, not its target, so
  // the folder test below refuses it.
  if (lstat(dir.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  // Mode 0755 & 077 is 055, so chmod runs; 0700 gives 0 and is left alone.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

}  // namespace

std::string GetKnownFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kProgramFiles:
      return "/opt";
    case KnownFolder::kSystem:
      return "/usr/bin";
    case KnownFolder::kWindows:
      return "/etc";
    case KnownFolder::kProfile:
      return Home();
    case KnownFolder::kAppData:
      return DataHome();
    case KnownFolder::kCommonAppData:
      return FirstDataDir();
    case KnownFolder::kStartMenu: {
      std::string d = DataHome();
      // An empty base has to stay empty, or the result would be "/applications" at the root.
      return d.empty() ? "" : d + "/applications";
    }
    case KnownFolder::kCommonStartMenu:
      return FirstDataDir() + "/applications";
    case KnownFolder::kDesktop:
      return DesktopDir();
    case KnownFolder::kCommonDesktop:
      return "";
  }
  return "";
}

std::string GetUserConfigFolder() { return ConfigHome(); }

std::expected<std::string, std::error_code> UserTempFolder() {
  std::string state = StripSlash(Env("XDG_STATE_HOME"));
  size_t made_from = 1;  // where the folders to make begin: all of a given state home's
  if (state.empty() || state.front() != '/') {
    std::string home = Home();
    if (home.empty() || home.front() != '/') {
      const passwd* account = getpwuid(getuid());
      home = account != nullptr && account->pw_dir != nullptr ? StripSlash(account->pw_dir) : "";
    }
    struct stat st;
    if (home.empty() || home.front() != '/' || stat(home.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    made_from = home.size() + 1;  // a home folder that is missing is not made here
    state = home + "/.local/state";
  }
  // The state home itself may be any folder the user can write to (a link included); the two
  // folders of ours below it are the user's alone.
  for (size_t at = state.find('/', made_from);; at = state.find('/', at + 1)) {
    // Each pass makes one more level. For the home /home/u the search starts at index 8, past the
    // slash that follows the home, so the passes make /home/u/.local and then the whole path,
    // where find gives npos and substr takes everything.
    const std::string part = state.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (at == std::string::npos) break;
  }
  std::string dir = state;
  for (const char* part : {"/corvane", "/temp"}) {
    dir += part;
    if (auto bad = MakeOwnFolder(dir)) return std::unexpected(bad);
  }
  return dir + "/";
}

}  // namespace platform
