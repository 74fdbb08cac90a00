// CFunctions on folders and files: counting, measuring, deleting, dates, sizes, digests and
// versions.
#include <fmt/format.h>

#include <ctime>
#include <system_error>

#include "platform/file_system.h"
#include "platform/pe_version.h"
#include "updater/core/functions.h"
#include "updater/core/md5.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

// Sum over the folder's entries whose names don't begin with "."; `add` gives a file's share
// (its path and what lies there, its link not followed).
template <typename T, typename Add>
T WalkFolder(const std::string& folder, bool recursive, Add add) {
  T total = 0;
  auto entries = platform::ListFolder(folder);
  if (!entries) return total;  // a folder that can't be listed adds nothing
  for (const platform::FolderEntry& e : *entries) {
    if (e.name.starts_with(".")) continue;
    const std::string path = folder + "/" + e.name;
    const platform::FileInfo info = platform::InfoOf(path, /*follow_link=*/false);
    if (!info.Exists()) continue;
    if (info.IsFolder()) {
      if (recursive) total += WalkFolder<T>(path, recursive, add);
    } else {
      total += add(info);
    }
  }
  return total;
}

std::string FormatModification(const std::string& path, bool with_time) {
  const platform::FileInfo info = platform::InfoOf(ToNativePath(path));
  if (!info.Exists()) return with_time ? "1970-01-01/00:00:00" : "1970-01-01";
  return FormatLocalDate(info.modified.tv_sec, with_time);
}

}  // namespace

std::string FormatLocalDate(std::time_t t, bool with_time) {
  std::tm tm{};
  localtime_r(&t, &tm);
  if (!with_time) {
    return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}/{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int CFunctions::GetFolderFiles(const std::string& folder, bool recursive) const {
  return WalkFolder<int>(ToNativePath(folder), recursive,
                         [](const platform::FileInfo&) { return 1; });
}

std::int64_t CFunctions::GetFolderSize(const std::string& folder, bool recursive) const {
  return WalkFolder<std::int64_t>(
      ToNativePath(folder), recursive, [](const platform::FileInfo& info) {
        return info.IsRegular() ? static_cast<std::int64_t>(info.size) : std::int64_t{0};
      });
}

void CFunctions::DeleteFolder(const std::string& folder, bool remove_folder) const {
  std::string native = ToNativePath(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return;
  const platform::FileInfo info = platform::InfoOf(native, /*follow_link=*/false);
  if (info.IsLink()) {
    if (remove_folder) (void)platform::RemoveFile(native);  // what it points at stays
    return;
  }
  if (!info.IsFolder()) return;
  if (remove_folder) {
    (void)platform::RemoveTree(native);  // what can't be deleted stays
    return;
  }
  auto entries = platform::ListFolder(native);
  if (!entries) return;
  for (const platform::FolderEntry& e : *entries) (void)platform::RemoveTree(native + "/" + e.name);
}

bool CFunctions::IsFolder(const std::string& path) const {
  const platform::FileInfo info = platform::InfoOf(ToNativePath(path));
  return !info.Exists() || info.IsFolder();
}

std::string CFunctions::GetFileDate(const std::string& path) const {
  return FormatModification(path, false);
}

std::string CFunctions::GetFileDateTime(const std::string& path) const {
  return FormatModification(path, true);
}

std::int64_t CFunctions::GetFileSize(const std::string& path) const {
  // A file that can't be opened for reading has no size here, as a folder has none.
  auto file = platform::File::Open(ToNativePath(path), platform::OpenMode::kRead);
  if (!file) return -1;
  auto info = file->Info();
  if (!info || info->IsFolder()) return -1;
  return static_cast<std::int64_t>(info->size);
}

std::string CFunctions::GetFileHash(const std::string& path) const {
  std::string native = ToNativePath(path);
  if (!platform::InfoOf(native).IsRegular()) return "";
  if (!platform::File::Open(native, platform::OpenMode::kRead)) return "";
  Md5Context ctx;
  // An empty file gives the digest of empty content; one that can't be read gives none.
  if (Md5File(native, 0, &ctx) < 0) return "";
  return Md5DigestHex(ctx);
}

std::string CFunctions::GetFileVersion(const std::string& path) const {
  auto info = platform::ReadVersionInfo(ToNativePath(path));
  if (!info || info->tables.empty()) return "0.0.0.0";
  return info->tables.front().Get("FileVersion").value_or("");
}

}  // namespace brelvo
