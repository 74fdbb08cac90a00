/*
 * Turns the inotify stream into single change reports. Create opens the inotify descriptor and an
 * eventfd, Add maps a watch descriptor to its path, and Next polls both descriptors until a report
 * can be handed out. One read may bring several entries, so Next queues them in Pending, and later
 * calls take from the queue before they poll again. Wake touches only the eventfd, which lets
 * another thread end a wait.
 */
#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>

namespace platform {

// Adding a path that leads to an already watched file gives the same descriptor again, so the
// newer path replaces the older one in the map.
struct FileWatcher::Pending {
  std::map<int, std::string> paths;  // watch descriptor → path
  std::deque<FileEvent> events;      // read but not yet handed out
};

namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

uint32_t Ops(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & IN_CREATE) ops |= kFileCreate;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ops |= kFileWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= kFileRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) ops |= kFileRename;
  if (mask & IN_ATTRIB) ops |= kFileChmod;
  return ops;
}

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::error_code> FileWatcher::Create() {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected(LastError());
  int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    auto err = LastError();
    close(fd);
    return std::unexpected(err);
  }
  std::unique_ptr<FileWatcher> w(new FileWatcher(fd, wake));
  w->pending_ = std::make_unique<Pending>();
  return w;
}

FileWatcher::FileWatcher(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

FileWatcher::~FileWatcher() {
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

void FileWatcher::Wake() {
  uint64_t one = 1;
  // The counter stays set, so every later Next returns at once too.
  (void)!write(wake_fd_, &one, sizeof one);
}

std::expected<void, std::error_code> FileWatcher::Add(const std::string& path) {
  int wd = inotify_add_watch(fd_, path.c_str(),
                             IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF);
  if (wd < 0) return std::unexpected(LastError());
  pending_->paths[wd] = path;
  return {};
}

std::expected<std::optional<FileEvent>, std::error_code> FileWatcher::Next(
    std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (pending_->events.empty()) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(p, 2, limit.count() < 0 ? -1 : static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(LastError());
    // Checked before the read, so a wake-up ends the wait even while inotify has data ready.
    if (n == 0 || (p[1].revents & POLLIN)) return std::optional<FileEvent>();
    alignas(inotify_event) char buf[8192];
    ssize_t len = read(fd_, buf, sizeof buf);
    if (len < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (len <= 0)
      return std::unexpected(len < 0 ? LastError() : std::make_error_code(std::errc::io_error));
    for (char* at = buf; at < buf + len;) {
      auto* ev = reinterpret_cast<inotify_event*>(at);
      // Entries vary in size: with a 16-byte header and a len of 16 the next one starts 32 bytes
      // on. Stepping here, ahead of the checks, keeps each continue from looping on the same
      // entry.
      at += sizeof(inotify_event) + ev->len;
      // An overflow entry belongs to no watch, so the lookup below would drop it silently.
      if (ev->mask & IN_Q_OVERFLOW) {
        return std::unexpected(std::make_error_code(std::errc::no_buffer_space));
      }
      auto it = pending_->paths.find(ev->wd);
      if (it == pending_->paths.end()) continue;
      uint32_t ops = Ops(ev->mask);
      if (ops == 0) continue;
      std::string path = it->second;
      // Entries about something inside a watched folder carry its name: folder /a with name b
      // gives /a/b.
      if (ev->len > 0 && ev->name[0] != '\0') path += "/" + std::string(ev->name);
      pending_->events.push_back({std::move(path), ops});
      if (ev->mask & IN_IGNORED) pending_->paths.erase(ev->wd);
    }
  }
  FileEvent e = std::move(pending_->events.front());
  pending_->events.pop_front();
  return std::optional<FileEvent>(std::move(e));
}

}  // namespace platform
