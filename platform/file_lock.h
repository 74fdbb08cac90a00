// A lock that one holder at a time has on a file: the stand-in for a file opened without sharing
// (CreateFile with no share mode, LockFileEx), here an advisory flock(2) lock on the file. It is
// released when the object goes or the process ends, also when the process is killed; programs
// that the holder starts do not inherit it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

class FileLock {
 public:
  // Takes the lock of the file at `path` without waiting; the file is made (mode 0600) when
  // missing and its content is never changed. Fails with
  // std::errc::resource_unavailable_try_again when another holder has it (another process, or
  // another FileLock of this one), with the error of the open (ELOOP for a link) otherwise.
  [[nodiscard]] static std::expected<std::unique_ptr<FileLock>, std::error_code> TryTake(
      const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
