// A test seam of the file-system layer (file_system.h), compiled in always and inert unless its
// variables are set, for tests that fail one call of a whole program at a time:
//
//   CORVANE_FAULT_ROOTS  folders, split by ":"; only calls on paths below them are counted.
//                        Without it nothing is counted and nothing fails.
//   CORVANE_FAULT_CALL   when set, only calls of this name ("write", "copy", ...) are counted;
//   CORVANE_FAULT_PATH   when set, only calls on paths that hold this text are counted.
//   CORVANE_FAULT_AT     the number (from 1) of the counted call that fails.
//   CORVANE_FAULT_ERROR  what it fails with: an errno name (EIO, ENOSPC, EROFS, EDQUOT, EACCES,
//                        EPERM, ENOENT, EEXIST); "SIGKILL" ends the process at that call instead;
//                        "PAUSE" makes the file CORVANE_FAULT_PAUSE with ".reached" added and
//                        waits (a minute at most) until CORVANE_FAULT_PAUSE exists, then the call
//                        goes on.
//   CORVANE_FAULT_TRACE  a file that receives one line per counted call: "<n>\t<call>\t<path>".
//
// The variables are read once, at the first call (again after ReloadFaultInjectionForTests).
#pragma once

#include <string_view>
#include <system_error>

namespace platform {

// Counts a call named `call` on `path` and gives the error it is to fail with (none: the call
// goes on). Calls of every thread count, in the order they ask.
[[nodiscard]] std::error_code InjectedFault(const char* call, std::string_view path);

// Reads the variables again and starts counting from 0: for the tests of the seam itself.
void ReloadFaultInjectionForTests();

}  // namespace platform
