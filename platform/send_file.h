// Bytes handed to a socket without waiting: files opened without ever leaving a given folder and
// sent from the page cache without a copy through the program's memory, and plain buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace platform {

// An open file or folder; closed with the object.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(int fd, uint64_t size, bool is_dir, bool is_regular)
      : fd_(fd), size_(size), dir_(is_dir), regular_(is_regular) {}
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  bool is_dir() const { return dir_; }
  bool is_regular() const { return regular_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  bool dir_ = false;
  bool regular_ = false;
};

// Opens the folder `path` for OpenBeneath.
[[nodiscard]] std::expected<OpenFile, std::error_code> OpenFolder(const std::string& path);

// Opens `rel` (a relative path with "/" separators) below `folder` for reading. Fails with
// ENOENT when it does not exist and with EXDEV when resolving it would leave the folder (a
// ".." above it, an absolute link or a link that leads out).
[[nodiscard]] std::expected<OpenFile, std::error_code> OpenBeneath(const OpenFile& folder,
                                                                   const std::string& rel);

// Sends up to `count` bytes of `file` from `offset` to the non-blocking socket `sock`; gives how
// many were sent and advances `offset`. EAGAIN when the socket takes nothing now.
std::expected<size_t, std::error_code> SendFileSome(int sock, const OpenFile& file,
                                                    uint64_t& offset, size_t count);

// Sends up to `len` bytes of `data` to the non-blocking socket `sock` (never raising SIGPIPE);
// gives how many were sent. EAGAIN when the socket takes nothing now. With `more`, more bytes
// follow at once (a file after its head): the socket holds a short last segment for them.
std::expected<size_t, std::error_code> SendSome(int sock, const void* data, size_t len,
                                                bool more = false);

// Makes the TCP socket `sock` keep at most about `bytes` that it has not sent yet: a write
// beyond that takes nothing (EAGAIN), and the socket is writable again once its unsent bytes
// fall below. Bytes sent and not yet acknowledged do not count.
std::error_code LimitUnsent(int sock, size_t bytes);

}  // namespace platform
