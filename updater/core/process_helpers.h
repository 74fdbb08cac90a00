// Finding and ending the application's processes by the name of their executable, and naming the
// Windows version, over the platform's process table. Only the current user's processes are seen.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

namespace brelvo {

// Windows version codes of GetWindowsVersionName.
inline constexpr int kWindowsUnknown = -1;
inline constexpr int kWindowsNt3 = 4;
inline constexpr int kWindowsNt4 = 5;
inline constexpr int kWindows8 = 12;

// Kept for the start-up order of the paths set-up: this platform loads no system libraries at
// run time, so both do nothing.
void BindSystemFunctions();
void UnbindSystemFunctions();

// The version code and name for what a version query reports (platform id 1 Windows 9x, 2 NT;
// `service_pack` is the service-pack text, whose second character tells OSR2 and SE apart).
int WindowsVersionCode(int platform_id, int major, int minor, std::string_view service_pack,
                       std::string& name);

// The running system's version. This platform reports itself as Windows NT 6.2, as current
// Windows versions do to programs without a compatibility manifest: "Windows 8", code 12.
int GetWindowsVersionName(std::string& name, int& platform_id);

// True when a process of the current user runs an executable whose file name equals `name`,
// letter case ignored; the whole name must match.
bool FindProcess(std::string_view name);

// When no such process runs: true, nothing else. Otherwise sets the application-closed flag of
// CRunState and asks every such process to close (SIGTERM) or, with `terminate`, ends it
// (SIGKILL); returns false. The processes may still run when it returns.
bool TerminateApplication(std::string_view name, bool terminate);

// The forms the callers choose on Windows NT 3 and 4. They match the whole name as well: a
// part of a name would find and end unrelated programs (app matching myapp).
bool FindProcessNT(std::string_view name);
bool TerminateApplicationNT(std::string_view name, bool terminate);

// The lower-case file name of the executable of `pid`; empty when it can't be read.
std::string GetProcessModuleName(pid_t pid);

}  // namespace brelvo
