// The account of the logged-on user (the stand-in for the Windows account look-up).
#pragma once

#include <string>

namespace platform {

// The login name of the process's real user; empty when it can't be found.
std::string CurrentUserName();

// The domain of that account. Accounts here belong to no domain: always empty.
std::string CurrentUserDomain();

// True when the process runs with the superuser's rights (effective user id 0).
bool RunsAsSuperuser();

}  // namespace platform
