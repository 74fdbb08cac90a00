#include "platform/shell_link.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/backslash_escape.h"
#include "platform/command_line_args.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

bool EndsWithIgnoringCase(const std::string& text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// One argument of Exec: quoted, with the characters that stay special inside quotes escaped,
// and "%" doubled so that no field code is seen.
std::string ExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return BackslashEscape(out);
}

}  // namespace

std::string DesktopEntryPath(const std::string& path) {
  if (EndsWithIgnoringCase(path, ".desktop")) return path;
  if (EndsWithIgnoringCase(path, ".lnk")) return path.substr(0, path.size() - 4) + ".desktop";
  return path + ".desktop";
}

std::error_code SaveShellLink(const std::string& path, const ShellLink& link) {
  const fs::path file = DesktopEntryPath(path);
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  std::string exec = ExecArgument(link.target);
  for (const std::string& arg : SplitCommandLine(link.arguments)) exec += " " + ExecArgument(arg);
  const std::string name =
      link.description.empty() ? fs::path(link.target).filename().string() : link.description;
  std::string text =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + BackslashEscape(name) + "\n";
  if (!link.description.empty()) text += "Comment=" + BackslashEscape(link.description) + "\n";
  text += "Exec=" + exec + "\n";
  if (!link.working_dir.empty()) text += "Path=" + BackslashEscape(link.working_dir) + "\n";
  if (!link.icon_file.empty()) text += "Icon=" + BackslashEscape(link.icon_file) + "\n";
  text += "Terminal=false\n";
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::make_error_code(std::errc::permission_denied);
    out << text;
    if (!out.flush()) return std::make_error_code(std::errc::io_error);
  }
  ::chmod(temp.c_str(), 0755);
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp);
  return ec;
}

}  // namespace platform
