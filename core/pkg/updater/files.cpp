/*
 * Wraps the platform's file calls so that each failure comes back as an error naming the operation
 * and the path. Nothing is retried or undone here. WriteWholeFile writes in place and does not
 * flush, while ReplaceFile goes through the platform's durable write, so a file that must survive
 * a crash whole belongs to the latter.
 */
#include "core/pkg/updater/files.h"

#include <fmt/format.h>

#include "platform/durable_write.h"
#include "platform/file_system.h"

namespace pos::updater {

Error PathError(std::string_view op, std::string_view path, const std::error_code& ec) {
  return Error::FromCode(ec, fmt::format("{} {}", op, path));
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto bytes = platform::ReadFileBytes(path);
  if (!bytes) return Fail(PathError("read", path, bytes.error()));
  return std::move(*bytes);
}

pos::Status WriteWholeFile(const std::string& path, std::string_view data) {
  auto file = platform::File::Open(path, platform::OpenMode::kCreateOrTruncate, 0666);
  if (!file) return Fail(PathError("open", path, file.error()));
  std::error_code ec = file->Write(data);
  std::error_code closed = file->Close();
  // The file is closed even after a failed write, and a write error takes precedence. An error
  // that shows up only on closing still fails the call.
  if (ec || (ec = closed)) return Fail(PathError("write", path, ec));
  return {};
}

pos::Status ReplaceFile(const std::string& path, std::string_view data) {
  if (auto ec = platform::WriteFileDurably(path, data, 0644)) {
    return Fail(PathError("write", path, ec));
  }
  return {};
}

pos::Status RenamePath(const std::string& from, const std::string& to) {
  if (auto ec = platform::RenamePath(from, to)) {
    return Fail(Error::FromCode(ec, fmt::format("rename {} {}", from, to)));
  }
  return {};
}

pos::Status SyncFolder(const std::string& folder) {
  if (auto ec = platform::SyncFolder(folder)) return Fail(PathError("sync", folder, ec));
  return {};
}

pos::Status RemoveAll(const std::string& path) {
  if (auto ec = platform::RemoveTree(path)) return Fail(PathError("remove", path, ec));
  return {};
}

pos::Status MakeFolders(const std::string& path, mode_t mode) {
  if (auto ec = platform::MakeFolderPath(path, mode)) return Fail(PathError("mkdir", path, ec));
  return {};
}

}  // namespace pos::updater
