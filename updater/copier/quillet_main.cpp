// Quillet, the updater's self-update copier: Quillet "<new updater>" "<running updater>".
//
// Started by the ending updater, it waits until no process runs the second file any more, then
// replaces that file with a copy of the first: the copy is written beside the target and renamed
// over it, so the target is either the old or the whole new program, never a part. The target
// keeps its permission bits. Exit status 0 when the target was replaced, 1 when the copy failed,
// 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the copier waits for the updater to end, and how often it looks.
constexpr auto kWaitForEnd = 60s;
constexpr auto kPoll = 100ms;
// How often a failed copy is tried again, and the pause between tries.
constexpr int kCopyTries = 10;
constexpr auto kRetryPause = 500ms;

// True when a process other than this one runs the executable `target`.
bool IsRunning(const fs::path& target) {
  std::error_code ec;
  fs::path wanted = fs::weakly_canonical(target, ec);
  std::string self = std::to_string(getpid());
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == self) continue;
    std::error_code link_ec;
    std::string exe = fs::read_symlink(it->path() / "exe", link_ec).string();
    if (link_ec) continue;
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (exe == wanted.string()) return true;
  }
  return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `source` into a new file beside `target` and renames it over `target`.
bool ReplaceFile(const fs::path& source, const fs::path& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  mode_t mode = 0755;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777 & ~mode_t{06000};
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  int out = mkstemp(temp.data());
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  ok = ok && fchmod(out, mode) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: Quillet \"<new updater>\" \"<updater to replace>\"\n");
    return 2;
  }
  fs::path source = argv[1];
  fs::path target = argv[2];
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    std::fprintf(stderr, "Quillet: %s is no file\n", argv[1]);
    return 1;
  }
  if (fs::equivalent(source, target, ec)) return 0;

  auto deadline = std::chrono::steady_clock::now() + kWaitForEnd;
  while (IsRunning(target) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  for (int attempt = 0; attempt < kCopyTries; ++attempt) {
    if (ReplaceFile(source, target)) return 0;
    std::this_thread::sleep_for(kRetryPause);
  }
  std::fprintf(stderr, "Quillet: cannot replace %s: %s\n", argv[2], std::strerror(errno));
  return 1;
}
