/*
 * Finds a login session id in two places: the XDG_SESSION_ID variable first, then the sessionid
 * file under /proc, with "0" when that gives nothing. CurrentLoginSession asks its live
 * environment, while LoginSessionOf reads the starting one of the process, so a later setenv shows
 * only in the former.
 */
#include "platform/login_session.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace platform {

namespace {

constexpr std::string_view kVariable = "XDG_SESSION_ID=";

std::optional<std::string> KernelSession(const std::string& proc) {
  std::ifstream in(proc + "/sessionid");
  std::string id;
  if (in >> id) return id;
  return std::nullopt;
}

}  // namespace

std::string CurrentLoginSession() {
  if (const char* s = std::getenv("XDG_SESSION_ID"); s != nullptr && *s != '\0') return s;
  return KernelSession("/proc/self").value_or("0");
}

std::optional<std::string> LoginSessionOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    std::string_view entry(env.data() + at, end - at);
    // An empty value is passed over, as in CurrentLoginSession, so both then use the kernel's id.
    if (entry.starts_with(kVariable) && entry.size() > kVariable.size()) {
      return std::string(entry.substr(kVariable.size()));
    }
    // Skips the NUL between entries: "A=1" at 0 ends at 3, so the next starts at 4.
    at = end + 1;
  }
  return KernelSession(proc).value_or("0");
}

}  // namespace platform
