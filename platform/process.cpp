/*
 * Starts child processes with posix_spawn, waits for them and signals them. Spawn gathers stream
 * wiring, attributes, arguments and environment, then returns the pid and the parent's pipe ends,
 * which the caller has to close. The waiting functions take that pid. Once one of them has reaped
 * the child and returned its status, the system may reuse the pid, so it must no longer be waited
 * for or signalled.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/errno_code.h"

extern char** environ;

namespace platform {

namespace {

// Closes its descriptors unless released.
struct PipePair {
  int fd[2] = {-1, -1};
  ~PipePair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  // Hands the descriptor to the caller and marks the slot empty, so the destructor leaves it open.
  int Release(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

// Takes the parent's environment without the names that opts.env sets, then adds those settings.
// Leaving the old entry in would give the child two values for one name.
std::vector<std::string> BuildEnv(const SpawnOptions& opts) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : opts.env) {
      if (k == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : opts.env) env.push_back(k + "=" + v);
  return env;
}

ExitStatus Decode(int status) {
  ExitStatus s;
  if (WIFSIGNALED(status)) {
    s.signaled = true;
    s.signal = WTERMSIG(status);
  } else {
    s.code = WEXITSTATUS(status);
  }
  return s;
}

int SignalNumber(Signal sig) {
  switch (sig) {
    case Signal::kTerminate:
      return SIGTERM;
    case Signal::kKill:
      return SIGKILL;
    case Signal::kInterrupt:
      return SIGINT;
  }
  return SIGTERM;
}

// Wires one standard stream of the child. For a pipe, `parent_fd` gets the parent's end.
int SetUpStream(posix_spawn_file_actions_t* fa, Stdio how, int target, bool child_reads,
                PipePair& pipe, int* parent_fd) {
  switch (how) {
    case Stdio::kInherit:
      return 0;
    case Stdio::kNull:
      return posix_spawn_file_actions_addopen(fa, target, "/dev/null",
                                              child_reads ? O_RDONLY : O_WRONLY, 0);
    case Stdio::kPipe: {
      // Close-on-exec keeps both ends out of programs started elsewhere in this process; the copy
      // that dup2 makes for the child lacks the flag and survives.
      if (::pipe2(pipe.fd, O_CLOEXEC) != 0) return errno;
      int child_end = child_reads ? 0 : 1;
      int rc = posix_spawn_file_actions_adddup2(fa, pipe.fd[child_end], target);
      if (rc != 0) return rc;
      *parent_fd = child_reads ? 1 : 0;
      return 0;
    }
  }
  return EINVAL;
}

}  // namespace

void Child::ClosePipes() {
  for (int* f : {&stdin_fd, &stdout_fd, &stderr_fd}) {
    if (*f >= 0) ::close(*f);
    *f = -1;
  }
}

std::expected<Child, std::error_code> Spawn(const SpawnOptions& opts) {
  if (opts.program.empty()) return std::unexpected(Errno(ENOENT));

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&fa); rc != 0) return std::unexpected(Errno(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return std::unexpected(Errno(rc));
  }
  // Declared after both inits have succeeded, so each return below destroys exactly what was set
  // up.
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // On a failed return these close both ends of each pipe; on success only the child's ends, as
  // the parent's are released below. If the parent kept a write end of the child's output, its
  // reader would not see the end of it.
  std::array<PipePair, 3> pipes;
  std::array<int, 3> parent_end = {-1, -1, -1};
  const Stdio how[3] = {opts.in, opts.out, opts.err};
  for (int i = 0; i < 3; ++i) {
    if (int rc = SetUpStream(&fa, how[i], i, i == 0, pipes[i], &parent_end[i]); rc != 0) {
      return std::unexpected(Errno(rc));
    }
  }
  // Nothing but the three streams reaches the child.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3); rc != 0) {
    return std::unexpected(Errno(rc));
  }
  if (!opts.dir.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str()); rc != 0) {
      return std::unexpected(Errno(rc));
    }
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child the leader of a new group whose id is its pid, so KillGroup with
    // that pid reaches it and the descendants that stay in the group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // Blocked and ignored signals pass through exec, so without this reset a parent that ignores
  // SIGTERM would start children that ignore it too.
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> args;
  args.reserve(opts.args.size() + 1);
  args.push_back(opts.program);
  for (const auto& a : opts.args) args.push_back(a);
  std::vector<char*> argv;
  // The pointers are taken only once args is complete, because growth could move the strings and
  // leave them dangling. The same holds for env.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = BuildEnv(opts);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  bool search = opts.program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data())
                  : posix_spawn(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(Errno(rc));

  Child child;
  child.pid = pid;
  int* out_fds[3] = {&child.stdin_fd, &child.stdout_fd, &child.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (parent_end[i] >= 0) *out_fds[i] = pipes[i].Release(parent_end[i]);
  }
  return child;
}

std::expected<ExitStatus, std::error_code> Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Errno(errno));
  }
  return Decode(status);
}

// WNOWAIT leaves the ended child unreaped: its pid stays reserved, and a later Wait still gets the
// status.
std::error_code WaitEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return Errno(errno);
  }
  return {};
}

std::expected<std::optional<ExitStatus>, std::error_code> TryWait(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(Errno(errno));
  // Zero means that the child is still running, which is an empty optional and not an error.
  if (r == 0) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(Decode(status));
}

// The descriptor becomes readable when the process ends, so it can be polled; the caller must
// close it.
std::expected<int, std::error_code> ExitDescriptor(pid_t pid) {
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return std::unexpected(Errno(errno));
  return static_cast<int>(fd);
}

// Looks once, then polls an exit descriptor, or sleeps between looks when none can be had. An
// empty optional means that the limit passed first.
std::expected<std::optional<ExitStatus>, std::error_code> WaitFor(pid_t pid,
                                                                  std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  auto r = TryWait(pid);
  if (!r || r->has_value()) return r;
  auto fd = ExitDescriptor(pid);
  if (!fd) {
    // No exit descriptor here: a short sleep between looks, only for the length of this wait.
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return r;
      // The pause grows 1, 2, 4, 8, 16, 20 ms and is cut to the time left.
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, until - now));
      r = TryWait(pid);
      if (!r || r->has_value()) return r;
    }
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  for (;;) {
    // The time left is worked out anew each round, so interrupted polls do not lengthen the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{*fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Errno(errno));
    return TryWait(pid);  // ended (n > 0) or the limit passed (n == 0)
  }
}

std::error_code Kill(pid_t pid, Signal sig) {
  // kill takes 0 as the caller's own group and negative values as other groups or all processes.
  if (pid <= 0) return Errno(EINVAL);
  if (::kill(pid, SignalNumber(sig)) != 0) return Errno(errno);
  return {};
}

std::error_code KillGroup(pid_t pgid, Signal sig) {
  // Negated, 1 would become -1, which signals every process the caller may signal, and 0 would
  // mean the caller's own group.
  if (pgid <= 1) return Errno(EINVAL);
  if (::kill(-pgid, SignalNumber(sig)) != 0) return Errno(errno);
  return {};
}

std::expected<std::string, std::error_code> ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(Errno(errno));
  // readlink cuts a long path without an error, so a full buffer counts as too long.
  if (static_cast<size_t>(n) >= buf.size()) return std::unexpected(Errno(ENAMETOOLONG));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace platform
