// Child processes: start one from an argument vector (never through a shell), wait for its end,
// signal it or its whole process group, and find the running program's own path.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// What a standard stream of the child is connected to.
enum class Stdio {
  kNull,     // the null device
  kInherit,  // the same stream as the parent's
  kPipe,     // a pipe whose other end the parent gets in `Child`
};

struct SpawnOptions {
  // The program to run. A name without "/" is looked up in the parent's PATH.
  std::string program;
  // Arguments after the program path (argv[1] onwards); argv[0] is `program`.
  std::vector<std::string> args;
  // Working folder of the child; empty keeps the parent's.
  std::string dir;
  // Variables added to the parent's environment; a name that exists already is replaced.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::kInherit;
  Stdio out = Stdio::kInherit;
  Stdio err = Stdio::kInherit;
  // Puts the child into a process group of its own (group id = its pid), so that `KillGroup`
  // reaches it and everything it starts.
  bool new_group = false;
};

// A started child. The parent owns the pipe ends (close-on-exec, blocking) and closes them.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end of the child's stdin pipe, or -1
  int stdout_fd = -1;  // read end of the child's stdout pipe, or -1
  int stderr_fd = -1;  // read end of the child's stderr pipe, or -1

  // Closes the pipe ends that are still open and sets them to -1.
  void ClosePipes();
};

// How a child ended: an exit status (0..255) or a signal.
struct ExitStatus {
  bool signaled = false;
  int code = 0;    // the exit status when !signaled
  int signal = 0;  // the signal number when signaled

  bool Exited(int status) const { return !signaled && code == status; }
};

// Starts the child. Fails with the error of the start itself (e.g. ENOENT for a missing
// program, EACCES when it is not executable); nothing is left running then. The child gets the
// default disposition of every signal and an empty signal mask, and no descriptor of the
// parent other than its three standard streams.
std::expected<Child, std::error_code> Spawn(const SpawnOptions& opts);

// Waits for the child to end and reaps it. Interrupted waits are resumed.
std::expected<ExitStatus, std::error_code> Wait(pid_t pid);

// Waits for the child to end without reaping it: its pid stays taken (and Kill cannot reach
// another process) until Wait or TryWait reaps it.
std::error_code WaitEnded(pid_t pid);

// Reaps the child when it has ended; none while it still runs.
std::expected<std::optional<ExitStatus>, std::error_code> TryWait(pid_t pid);

// Waits at most `limit` for the child to end (sleeping on its end, not polling); none when it
// still runs then.
std::expected<std::optional<ExitStatus>, std::error_code> WaitFor(pid_t pid,
                                                                  std::chrono::milliseconds limit);

// A descriptor that becomes readable once the child has ended (it is not reaped; TryWait does
// that). The caller closes it. Fails where the system has no such descriptor (ENOSYS).
std::expected<int, std::error_code> ExitDescriptor(pid_t pid);

// Signals sent by `Kill` and `KillGroup`.
enum class Signal { kTerminate, kKill, kInterrupt };

// Sends the signal to one process. Sending to a process that has ended but is not yet reaped
// succeeds; to one that does not exist fails with ESRCH.
std::error_code Kill(pid_t pid, Signal sig);

// Sends the signal to every process of the group `pgid` (the pid of a child started with
// `new_group`).
std::error_code KillGroup(pid_t pgid, Signal sig);

// The absolute path of the running executable (from /proc/self/exe).
std::expected<std::string, std::error_code> ExecutablePath();

}  // namespace platform
