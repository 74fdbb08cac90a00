#include "platform/background_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errno_code.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"

namespace platform {

namespace {

// One flush of the file system that holds `at`: its device and what the flush met. Not a call of
// the checked layer (file_system.h): its place among those calls is no fixed one, so the fault
// seam counts it under a name of its own.
std::pair<dev_t, std::error_code> FlushFileSystemOf(std::string at) {
  int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == ENOENT && at != "/" && at != ".") {
    at = FolderOfPath(at);
    fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return {0, {}};  // nothing to flush there any more
  struct stat st {};
  std::error_code err;
  if (::fstat(fd, &st) != 0) err = Errno();
  if (!err) err = InjectedFault("background syncfs", at);
  if (!err && ::syncfs(fd) != 0) err = Errno();
  ::close(fd);
  return {st.st_dev, err};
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

  std::error_code Take(dev_t device) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return stopping_ || (!flushing_ && asked_.empty()); });
    auto it = kept_.find(device);
    if (it == kept_.end()) return {};
    std::error_code err = it->second;
    kept_.erase(it);
    return err;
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
      flushing_ = true;
      lock.unlock();
      std::vector<std::pair<dev_t, std::error_code>> met;
      for (const std::string& path : paths) met.push_back(FlushFileSystemOf(path));
      lock.lock();
      for (const auto& [device, err] : met) {
        if (err) kept_.try_emplace(device, err);  // the first one counts
      }
      flushing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> asked_;            // guarded by mu_
  bool stopping_ = false;                  // guarded by mu_
  bool flushing_ = false;                  // guarded by mu_: a round of flushes is under way
  std::map<dev_t, std::error_code> kept_;  // guarded by mu_: errors not yet taken
  std::thread thread_;
};

Flusher& TheFlusher() {
  static Flusher flusher;
  return flusher;
}

}  // namespace

void StartFlushOf(const std::string& path) { TheFlusher().Ask(path); }

std::error_code TakeBackgroundFlushError(dev_t device) { return TheFlusher().Take(device); }

}  // namespace platform
