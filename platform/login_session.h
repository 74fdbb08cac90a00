// The login session a process belongs to: the stand-in for a Windows session. It is XDG_SESSION_ID
// of the process's environment when set, else the kernel's session id of the process, so that a
// program started with a session id of its own (as every test does) lives in a session apart.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// The calling process's login session.
std::string CurrentLoginSession();

// The login session of `pid`, read from /proc (its starting environment, then its session id);
// none when neither can be read, as for a process of another user.
std::optional<std::string> LoginSessionOf(pid_t pid);

}  // namespace platform
