// The path-text functions of CPaths and the expansion of the path variables.
#include <array>
#include <climits>
#include <filesystem>
#include <system_error>

#include "updater/core/constants.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/text_replace.h"

namespace brelvo {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A doubled separator that may be collapsed: any pair with a "\", and "//" unless it lies in the
// run of "/" right after a ":" (the "://" of an address, the "///" of "file:///x").
bool CollapsiblePair(const std::string& text, size_t at) {
  // Reads at + 1, so the caller must pass an index that has a character after it.
  if (!IsSeparator(text[at]) || !IsSeparator(text[at + 1])) return false;
  if (text[at] != '/' || text[at + 1] != '/') return true;
  size_t run = at;
  while (run > 0 && text[run - 1] == '/') --run;
  return run == 0 || text[run - 1] != ':';
}

}  // namespace

std::string CPaths::ExpandVariables(std::string_view in, std::string_view app_name,
                                    std::string_view app_root) const {
  std::string text(in);
  // The order matters, because a later replacement also sees the text put in by earlier ones. The
  // rollback folder is the one value of the record without a variable.
  const std::array<std::pair<std::string_view, std::string_view>, 23> vars = {{
      {kVarAppPath, app_path_},
      {kVarAppName, app_name},
      {kVarAppRoot, app_root},
      {kVarUpdaterRoot, updater_root_},
      {kVarUpdaterName, updater_name_},
      {kVarUpdaterPath, updater_path_},
      {kVarUpdaterTempRoot, updater_temp_root_},
      {kVarOsTempRoot, os_temp_root_},
      {kVarOsProgramFilesRoot, os_program_files_root_},
      {kVarOsSystemRoot, os_system_root_},
      {kVarOsAppDataRoot, os_app_data_root_},
      {kVarOsCommonAppDataRoot, os_common_app_data_root_},
      {kVarOsUserProfileRoot, os_user_profile_root_},
      {kVarOsQuickLaunchCurrentUserRoot, os_quick_launch_current_user_root_},
      {kVarOsMenuStartCurrentUserRoot, os_menu_start_current_user_root_},
      {kVarOsDesktopCurrentUserRoot, os_desktop_current_user_root_},
      {kVarOsQuickLaunchAllUsersRoot, os_quick_launch_all_users_root_},
      {kVarOsMenuStartAllUsersRoot, os_menu_start_all_users_root_},
      {kVarOsDesktopAllUsersRoot, os_desktop_all_users_root_},
      {kVarOsWindowsDirectoryRoot, os_windows_directory_root_},
      {kVarUpdateServerUrl, update_server_url_},
      {kVarUpdateServerConfigUrl, update_server_config_url_},
      {kVarUpdateServerConfigFileName, update_server_config_file_name_},
  }};
  for (const auto& [name, value] : vars) ReplaceAll(text, name, value);

  // Collapse doubled separators, sparing the first character (a network path's "\\").
  for (;;) {
    size_t found = std::string::npos;
    // The sum i + 1 stays correct for empty text, where size() - 1 would wrap round to a huge
    // number.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      if (CollapsiblePair(text, i)) {
        found = i;
        break;
      }
    }
    // A first match at index 1 ends the work just as no match does, so a later doubled separator
    // in the same text is then kept too.
    if (found == std::string::npos || found == 1) break;
    // Drops the first of the two, so the form of the second stays: "/\" becomes "\". One character
    // goes per pass, so "///" needs two passes.
    text.erase(found, 1);
  }
  return text;
}

std::string CPaths::GetFullPath(std::string_view path) {
  if (path.empty()) return "";
  std::error_code ec;
  // Separators are converted first, because the file-system library takes "\" as an ordinary
  // character of a name here.
  std::filesystem::path full = std::filesystem::absolute(ToNativePath(path), ec);
  if (ec) return "";
  // Works on the text alone: ".." removes the name before it even when that name is a symbolic
  // link.
  std::string out = full.lexically_normal().string();
  // PATH_MAX counts the terminating null, so the longest path returned has PATH_MAX - 1 bytes.
  if (out.size() >= PATH_MAX) return "";
  return out;
}

std::string CPaths::GetDriveRoot(std::string_view text, std::string_view /*separator*/) {
  return !text.empty() && IsSeparator(text.front()) ? "/" : "";
}

std::string CPaths::GetLeftOfLast(std::string_view text, std::string_view separator) {
  if (separator.empty() || text.size() < 2) return std::string(text);
  bool path_separator = separator == "\\" || separator == "/";
  // The index runs from size - 1 down to 1. A separator at index 0 is not looked at, so the result
  // is never empty for a text of two or more characters.
  for (size_t i = text.size(); i-- > 1;) {
    bool hit = path_separator ? IsSeparator(text[i]) : text.substr(i).starts_with(separator);
    if (hit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string CPaths::GetFileName(std::string_view text) {
  // Two cuts in a row give the part after whichever separator comes last: "a\b/c" becomes "b/c",
  // then "c". A text that ends with a separator gives an empty name.
  size_t back = text.rfind('\\');
  if (back != std::string_view::npos) text.remove_prefix(back + 1);
  size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return std::string(text);
}

namespace {

// Position of the extension's "." or npos.
size_t ExtensionDot(std::string_view text) {
  // Searches from the end. A separator met before a "." ends the search, so a dot in a folder name
  // is not taken for an extension.
  for (size_t i = text.size(); i-- > 1;) {
    if (text[i] == '.') return i;
    if (IsSeparator(text[i])) return std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

std::string CPaths::GetExtension(std::string_view text) {
  size_t dot = ExtensionDot(text);
  return dot == std::string_view::npos ? "" : std::string(text.substr(dot));
}

std::string CPaths::RemoveExtension(std::string_view text) {
  // Uses the same dot as GetExtension, so the two results joined give the text back.
  size_t dot = ExtensionDot(text);
  return std::string(dot == std::string_view::npos ? text : text.substr(0, dot));
}

}  // namespace brelvo
