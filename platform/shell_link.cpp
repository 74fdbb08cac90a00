/*
 * Converts a ShellLink into a DesktopEntry and writes it under a name ending in ".desktop". The
 * argument text is split into words first, so the target and each argument reach the entry as
 * separate items.
 */
#include "platform/shell_link.h"

#include <filesystem>

#include "platform/command_line_args.h"
#include "platform/desktop_entry.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Only `text` is folded, and only its ASCII letters, so `end` must be given in lower case.
bool EndsWithIgnoringCase(const std::string& text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

}  // namespace

std::string DesktopEntryPath(const std::string& path) {
  if (EndsWithIgnoringCase(path, ".desktop")) return path;
  // The four characters of the ending are cut whatever their case: "menu/Shop.LNK" gives
  // "menu/Shop.desktop".
  if (EndsWithIgnoringCase(path, ".lnk")) return path.substr(0, path.size() - 4) + ".desktop";
  return path + ".desktop";
}

std::error_code SaveShellLink(const std::string& path, const ShellLink& link) {
  DesktopEntry entry;
  // Without a description, "/opt/Shop/shop" is named "shop", while the comment stays empty.
  entry.name =
      link.description.empty() ? fs::path(link.target).filename().string() : link.description;
  entry.comment = link.description;
  entry.exec = {link.target};
  for (const std::string& arg : SplitCommandLine(link.arguments)) entry.exec.push_back(arg);
  entry.working_dir = link.working_dir;
  entry.icon = link.icon_file;
  // Launchers are executable, as desktops want them.
  return WriteDesktopEntry(DesktopEntryPath(path), entry,
                           fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace platform
