#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>

#include "platform/ascii_case.h"
#include "platform/login_session.h"

namespace platform {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// The full path of the executable of `pid`, or nothing when it can't be read.
std::optional<std::string> ExePathOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return std::nullopt;
  std::string_view path(buf, static_cast<size_t>(n));
  // The kernel marks an executable that was replaced or removed; the process still runs it.
  if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
  return std::string(path);
}

// The base name of the executable of `pid`, or nothing when it can't be read.
std::optional<std::string> ImageNameOf(pid_t pid) {
  std::optional<std::string> full = ExePathOf(pid);
  if (!full) return std::nullopt;
  std::string_view path(*full);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

bool OwnedByCurrentUser(pid_t pid) {
  struct stat st;
  std::string dir = "/proc/" + std::to_string(pid);
  if (stat(dir.c_str(), &st) != 0) return false;
  return st.st_uid == getuid();
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int fd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Signals each process that still `matches` (checked again through a process handle just before
// the signal, so a reused process id is never hit); the calling process is skipped.
template <typename Matches>
int SignalProcesses(const std::vector<ProcessEntry>& found, int sig, Matches matches) {
  const pid_t self = getpid();
  int signalled = 0;
  for (const ProcessEntry& p : found) {
    if (p.pid == self) continue;
    int fd = PidfdOpen(p.pid);
    if (fd < 0) {
      if (errno != ENOSYS) continue;  // gone meanwhile
      // Kernels without process handles: check once more and signal by id.
      if (matches(p.pid) && OwnedByCurrentUser(p.pid) && kill(p.pid, sig) == 0) ++signalled;
      continue;
    }
    // The handle pins this very process: if the id was reused, the checks below see the new one
    // and the signal can only reach the process the handle refers to.
    if (matches(p.pid) && OwnedByCurrentUser(p.pid) && PidfdSendSignal(fd, sig) == 0) {
      ++signalled;
    }
    close(fd);
  }
  return signalled;
}

// The absolute, normalised form of `path` with its links resolved as far as they exist.
std::optional<std::string> CanonicalExePath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return p.string();
}

}  // namespace

std::optional<std::string> ProcessImageName(pid_t pid) {
  if (pid <= 0 || !OwnedByCurrentUser(pid)) return std::nullopt;
  return ImageNameOf(pid);
}

bool ImageNamesEqual(std::string_view a, std::string_view b, NameMatch match) {
  if (match == NameMatch::kExact) return a == b;
  return EqualsIgnoringAsciiCase(a, b);
}

std::expected<std::vector<ProcessEntry>, std::error_code> ListUserProcesses() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<ProcessEntry> out;
  const std::string session = CurrentLoginSession();
  while (dirent* ent = readdir(dir)) {
    std::string_view name(ent->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    if (!OwnedByCurrentUser(pid) || LoginSessionOf(pid) != session) continue;
    auto image = ImageNameOf(pid);
    if (!image) continue;
    out.push_back({pid, std::move(*image)});
  }
  closedir(dir);
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::vector<ProcessEntry> FindProcessesByName(std::string_view image_name, NameMatch match) {
  std::vector<ProcessEntry> out;
  if (image_name.empty() || image_name.find('/') != std::string_view::npos) return out;
  auto all = ListUserProcesses();
  if (!all) return out;
  for (auto& p : *all) {
    if (ImageNamesEqual(p.image_name, image_name, match)) out.push_back(std::move(p));
  }
  return out;
}

bool IsProcessRunning(std::string_view image_name, NameMatch match) {
  return !FindProcessesByName(image_name, match).empty();
}

int EndProcessesByName(std::string_view image_name, EndMode mode, NameMatch match) {
  const int sig = mode == EndMode::kForce ? SIGKILL : SIGTERM;
  return SignalProcesses(FindProcessesByName(image_name, match), sig, [&](pid_t pid) {
    auto again = ImageNameOf(pid);
    return again && ImageNamesEqual(*again, image_name, match);
  });
}

std::vector<ProcessEntry> FindProcessesByPath(std::string_view path) {
  std::vector<ProcessEntry> out;
  std::optional<std::string> wanted = CanonicalExePath(path);
  if (!wanted) return out;
  auto all = ListUserProcesses();
  if (!all) return out;
  for (auto& p : *all) {
    if (ExePathOf(p.pid) == wanted) out.push_back(std::move(p));
  }
  return out;
}

bool IsProcessRunningAt(std::string_view path) { return !FindProcessesByPath(path).empty(); }

int EndProcessesByPath(std::string_view path, EndMode mode) {
  const int sig = mode == EndMode::kForce ? SIGKILL : SIGTERM;
  std::optional<std::string> wanted = CanonicalExePath(path);
  if (!wanted) return 0;
  return SignalProcesses(FindProcessesByPath(path), sig,
                         [&](pid_t pid) { return ExePathOf(pid) == wanted; });
}

}  // namespace platform
