// A test seam of the file-system layer (file_system.h), for tests that fail one call of a whole
// program at a time. It exists only in test builds (CORVANE_FAULT_SEAM, set by the dev, ci and
// asan presets); elsewhere InjectedFault is an empty inline function and the programs read none
// of the variables. Where it exists it is inert unless its variables are set:
//
//   CORVANE_FAULT_ROOTS  folders, split by ":"; only calls on paths below them are counted.
//                        Without it nothing is counted and nothing fails.
//   CORVANE_FAULT_CALL   when set, only calls of this name ("write", "copy", ...) are counted;
//                        calls whose name begins with "background " (made on a thread of their
//                        own, at no fixed place among the others) are counted only when named.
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

#ifndef CORVANE_FAULT_SEAM
#error "CORVANE_FAULT_SEAM is set by the build for the platform layer and the seam's tests only"
#endif

namespace platform {

// Whether this build has the seam.
inline constexpr bool kFaultSeam = CORVANE_FAULT_SEAM;

#if CORVANE_FAULT_SEAM
// Counts a call named `call` on `path` and gives the error it is to fail with (none: the call
// goes on). Calls of every thread count, in the order they ask.
[[nodiscard]] std::error_code InjectedFault(const char* call, std::string_view path);

// Reads the variables again and starts counting from 0: for the tests of the seam itself.
void ReloadFaultInjectionForTests();
#else
[[nodiscard]] inline std::error_code InjectedFault(const char*, std::string_view) { return {}; }
inline void ReloadFaultInjectionForTests() {}
#endif

}  // namespace platform
