// What a backup held when the restore information was made, so that a restore puts back only the
// bytes that the installation saved.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace brelvo {

// A file's size in bytes and the SHA-256 of its bytes (lower-case hex). For a folder: the number
// of its files, their total size and the SHA-256 of the list of their paths below the folder,
// sizes and digests, in name order. A symbolic link counts as its target text. Names beginning
// with "." are left out, as a folder copy leaves them out.
struct BackupSeal {
  std::int64_t size = 0;
  std::string sha256;
  std::optional<std::int64_t> files;  // a folder's
  bool operator==(const BackupSeal&) const = default;
};

// The seal of what lies at `path` (native or with "\" separators) now: the error of the first
// call that fails (ENOENT when nothing is there).
[[nodiscard]] std::expected<BackupSeal, std::error_code> SealOf(const std::string& path);

// "size 12, SHA-256 ab12…" (a folder: "3 files, size 12, SHA-256 …"), for log lines.
std::string DescribeSeal(const BackupSeal& seal);

}  // namespace brelvo
