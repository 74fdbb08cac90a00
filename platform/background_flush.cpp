#include "platform/background_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/file_system.h"

namespace platform {

namespace {

// A hint only: no result to report, and no call of the checked layer (file_system.h), so that
// its fault seam counts only the calls whose results count.
void FlushFileSystemOf(std::string at) {
  int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == ENOENT && at != "/" && at != ".") {
    at = FolderOfPath(at);
    fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return;
  (void)::syncfs(fd);
  ::close(fd);
}

class Flusher {
 public:
  ~Flusher() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Ask(const std::string& path) {
    {
      std::lock_guard lock(mu_);
      asked_.insert(path);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
      if (stopping_) return;
      std::set<std::string> paths;
      paths.swap(asked_);
      lock.unlock();
      for (const std::string& path : paths) FlushFileSystemOf(path);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> asked_;  // guarded by mu_
  bool stopping_ = false;        // guarded by mu_
  std::thread thread_;
};

Flusher& TheFlusher() {
  static Flusher flusher;
  return flusher;
}

}  // namespace

void StartFlushOf(const std::string& path) { TheFlusher().Ask(path); }

}  // namespace platform
