#include "platform/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/backslash_escape.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// One argument of Exec: quoted, with the characters that stay special inside quotes escaped,
// and "%" doubled so that no field code is seen; then escaped as every string value is.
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

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::string FormatDesktopEntry(const DesktopEntry& entry) {
  std::string exec;
  for (const std::string& arg : entry.exec) exec += (exec.empty() ? "" : " ") + ExecArgument(arg);
  std::string text =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + BackslashEscape(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + BackslashEscape(entry.comment) + "\n";
  text += "Exec=" + exec + "\n";
  if (!entry.working_dir.empty()) text += "Path=" + BackslashEscape(entry.working_dir) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + BackslashEscape(entry.icon) + "\n";
  text += "Terminal=false\n";
  if (entry.no_display) text += "NoDisplay=true\n";
  return text;
}

std::error_code WriteDesktopEntry(const std::string& file, const DesktopEntry& entry,
                                  fs::perms perms) {
  std::error_code ec;
  const fs::path path(file);
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const std::string text = FormatDesktopEntry(entry);
  const std::string temp = file + ".tmp";
  const auto mode = static_cast<mode_t>(perms & fs::perms::mask);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return LastError();
  // An earlier leftover keeps its mode through O_CREAT, and the umask takes bits away.
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) ec = LastError();
  if (::close(fd) != 0 && ok) {
    ok = false;
    ec = LastError();
  }
  if (ok) fs::rename(temp, file, ec);
  if (!ok || ec) fs::remove(temp);
  return ec;
}

}  // namespace platform
