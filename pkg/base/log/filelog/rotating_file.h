// A log file that is moved to a time-stamped backup when it would grow past its size limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/log/filelog/config.h"

namespace pos::log::filelog {

class RotatingFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    std::string path;               // the file written to
    int64_t max_bytes = 0;          // rotate before a write would pass this size
    int64_t max_backups = 0;        // newest backups kept
    std::chrono::hours max_age{0};  // older backups are deleted; 0 keeps them regardless of age
    bool compress = false;          // backups are gzip-compressed with ".gz" appended
    Clock now;  // the clock of backup names and ages; the system clock by default
  };

  // The file and its backups are created readable by their owner only (0600).
  explicit RotatingFile(Options opts);
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  ~RotatingFile();

  // Appends `data` (opening the file, and creating its folder, on first use), rotating first when
  // the file would pass the limit. A write longer than the limit fails with
  // "write length %d exceeds maximum file size %d". Thread-safe; each write is flushed.
  Status Write(std::string_view data);

  // The size limit of the file.
  int64_t MaxBytes() const { return opts_.max_bytes; }

  // Closes the file; the next write opens it again.
  void Close();

  // The backup name of the file at `t`: "out-2026-07-16T09-43-20.123.log" for "out.log".
  std::string BackupName(std::chrono::system_clock::time_point t) const;

 private:
  Status OpenLocked(size_t next_write);
  Status RotateLocked();
  void MillLocked();

  Options opts_;
  std::mutex mu_;
  std::FILE* file_ = nullptr;  // guarded by mu_
  int64_t size_ = 0;           // guarded by mu_
};

// The rotating writer of the log file: `dir` joined with `name`, the defaults filled in.
std::unique_ptr<RotatingFile> newFileSyncer(const FileConfig& cfg);

}  // namespace pos::log::filelog
