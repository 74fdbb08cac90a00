// A watcher of file changes (inotify), in the manner of a directory change notification: add
// paths, then take change reports one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

// What happened to a watched path; a report may carry several.
enum FileOp : uint32_t {
  kFileCreate = 1,
  kFileWrite = 2,
  kFileRemove = 4,
  kFileRename = 8,
  kFileChmod = 16,
};

struct FileEvent {
  std::string path;  // the watched path, as it was added
  uint32_t ops = 0;  // FileOp bits
  bool Has(FileOp op) const { return (ops & op) != 0; }
};

class FileWatcher {
 public:
  // A watcher with no paths yet.
  static std::expected<std::unique_ptr<FileWatcher>, std::error_code> Create();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches the file or folder at `path`; fails when it does not exist.
  std::expected<void, std::error_code> Add(const std::string& path);

  // Waits at most `limit` (a negative one: without limit) for the next report: none when the
  // limit passed or Wake was called, an error when the watcher failed (after which it reports
  // nothing more). One task takes reports at a time.
  std::expected<std::optional<FileEvent>, std::error_code> Next(std::chrono::milliseconds limit);

  // Ends the current and every later Next with none; callable from any thread.
  void Wake();

 private:
  FileWatcher(int fd, int wake_fd);
  struct Pending;
  int fd_;
  int wake_fd_;
  std::unique_ptr<Pending> pending_;
};

}  // namespace platform
