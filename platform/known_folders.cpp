#include "platform/known_folders.h"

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
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return StripSlash(value);
  }
  return home + "/Desktop";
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

std::expected<std::string, std::error_code> PrivateTempFolder() {
  std::string base = StripSlash(Env("TMPDIR"));
  if (base.empty() || base.front() != '/') base = "/tmp";
  std::string dir = base + "/corvane-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  }
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return dir + "/";
}

}  // namespace platform
