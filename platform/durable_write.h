// Writing what a later start relies on, so that a power cut (which keeps only what was flushed)
// leaves the old state or the new one, never a name that points at bytes that never reached the
// disk. Both programs write such files and trees only through these two calls.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Writes `bytes` as the whole new content of `path`: beside it under a temporary name, flushed,
// renamed over it, and its folder flushed. When it returns without an error the new bytes are on
// the disk under `path`. On an error before the rename `path` holds its old bytes (or nothing, if
// it had none) and no temporary file is left; when only the folder's flush after the rename
// fails, `path` holds the new bytes, whose name may not survive a power cut (so the caller
// treats it as not written, and may write again). The new file keeps the mode of the file it
// replaces; a file made anew gets `new_mode` (less the umask). The folder must exist.
[[nodiscard]] std::error_code WriteFileDurably(const std::string& path, std::string_view bytes,
                                               mode_t new_mode = 0644);

// A tree whose whole content must be on the disk before a name that makes it count is written
// (an unpacked bundle and the record that names it ready, the files of an installation and the
// removal of its journal). Begin it before the first byte of the tree is written; Sync it after
// the last one and before that name is written.
class DurableTree {
 public:
  DurableTree() = default;
  DurableTree(DurableTree&& other) noexcept;
  DurableTree& operator=(DurableTree&& other) noexcept;
  DurableTree(const DurableTree&) = delete;
  DurableTree& operator=(const DurableTree&) = delete;
  ~DurableTree();

  // Watches the file system that holds `root` (or its nearest existing parent) from now on.
  [[nodiscard]] static std::expected<DurableTree, std::error_code> Begin(const std::string& root);

  // Flushes the whole file system of the tree: every file and folder written on it since Begin is
  // on the disk when it returns without an error. A write-back error on that file system since
  // Begin is reported here, also when another flush saw it first.
  [[nodiscard]] std::error_code Sync();

 private:
  int fd_ = -1;  // a folder of the file system, opened at Begin
  std::string root_;
};

}  // namespace platform
