// The table of running processes of the current user in the caller's login session (a Windows
// session: platform/login_session.h), found by the base name of their executable
// (/proc/<pid>/exe), and ending them politely (SIGTERM) or by force (SIGKILL). Programs of
// another session, such as the station of a test that runs beside, are never seen or ended.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// One running process: its id and the base name of its executable ("pos", "Brelvo"). When the
// executable file was replaced or removed while the process runs, the name is still the old one.
struct ProcessEntry {
  pid_t pid = 0;
  std::string image_name;
};

// How a name is compared with the executable's base name: always the whole name, never a part of
// it; kIgnoreCase compares ASCII letters without regard to case (as Windows compares file names).
enum class NameMatch { kExact, kIgnoreCase };

// How processes are ended: kPolite sends SIGTERM (the process may clean up or refuse), kForce
// sends SIGKILL.
enum class EndMode { kPolite, kForce };

// Lists the processes of the current user (real user id) and login session whose executable can
// be read, in pid order. Processes of other users, kernel threads and zombies are left out. Fails
// only when /proc can't be read.
std::expected<std::vector<ProcessEntry>, std::error_code> ListUserProcesses();

// The processes of the current user whose executable base name equals `image_name`. An empty name
// matches nothing; a name with a "/" matches nothing.
std::vector<ProcessEntry> FindProcessesByName(std::string_view image_name,
                                              NameMatch match = NameMatch::kExact);

// True when at least one process of the current user runs `image_name`.
bool IsProcessRunning(std::string_view image_name, NameMatch match = NameMatch::kExact);

// Signals every process of the current user that runs `image_name`, except the calling process.
// Each process is checked again through a process handle just before it is signalled, so a
// process id that was reused in between is never hit. Returns how many processes were signalled;
// a process that ended meanwhile or refuses the signal is skipped.
int EndProcessesByName(std::string_view image_name, EndMode mode,
                       NameMatch match = NameMatch::kExact);

// The processes of the current user whose executable is the file at `path`: the absolute path,
// with links and "." / ".." resolved, must equal the one the process table reports (an executable
// replaced or removed while it runs still matches its old path). A relative or empty path matches
// nothing. Unlike a match by name, a program of the same name elsewhere is never found.
std::vector<ProcessEntry> FindProcessesByPath(std::string_view path);

// True when at least one process of the current user runs the executable at `path`.
bool IsProcessRunningAt(std::string_view path);

// Signals every process of the current user that runs the executable at `path`, except the
// calling process, checked again through a process handle as EndProcessesByName does. Returns how
// many processes were signalled.
int EndProcessesByPath(std::string_view path, EndMode mode);

// The base name of the executable of `pid` when it belongs to the current user; none when the
// process doesn't exist, belongs to another user or its executable can't be read.
std::optional<std::string> ProcessImageName(pid_t pid);

// True when `a` and `b` are the same image name under `match`.
bool ImageNamesEqual(std::string_view a, std::string_view b, NameMatch match);

}  // namespace platform
