#include "platform/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string CurrentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return "";
  }
  return found->pw_name != nullptr ? found->pw_name : "";
}

std::string CurrentUserDomain() { return ""; }

bool RunsAsSuperuser() { return geteuid() == 0; }

}  // namespace platform
