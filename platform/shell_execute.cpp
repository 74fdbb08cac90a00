/*
 * Starts a target directly as a program or passes it to xdg-open, depending on whether it reads as
 * an address and, if not, on what stat and access report. Both routes fill the same SpawnOptions
 * and end in one Spawn call.
 */
#include "platform/shell_execute.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

namespace {

bool IsAddress(const std::string& target) {
  if (target.starts_with("mailto:")) return true;
  size_t colon = target.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = target[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<pid_t, std::error_code> ShellExecute(const std::string& target,
                                                   const std::vector<std::string>& args,
                                                   const std::string& dir) {
  SpawnOptions opts;
  opts.dir = dir;
  opts.in = Stdio::kNull;
  struct stat st;
  if (!IsAddress(target)) {
    if (stat(target.c_str(), &st) != 0) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  // The address test has to come first: for an address stat was skipped and st holds nothing
  // readable.
  if (!IsAddress(target) && S_ISREG(st.st_mode) && access(target.c_str(), X_OK) == 0) {
    // A relative program path is meant relative to the current folder, never looked up in PATH.
    opts.program = target.find('/') == std::string::npos ? "./" + target : target;
    opts.args = args;
  } else {
    opts.program = "xdg-open";
    opts.args = {target};
  }
  auto child = Spawn(opts);
  if (!child) return std::unexpected(child.error());
  child->ClosePipes();
  return child->pid;
}

}  // namespace platform
