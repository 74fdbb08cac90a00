// CFunctions on folders and files: counting, measuring, deleting, dates, sizes, digests and
// versions.
#include <fmt/format.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/pe_version.h"
#include "updater/core/functions.h"
#include "updater/core/md5.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

namespace fs = std::filesystem;

// Sum over the folder's entries whose names don't begin with "."; `add` gives an entry's share.
template <typename T, typename Add>
T WalkFolder(const fs::path& folder, bool recursive, Add add) {
  T total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    fs::file_status st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(st)) {
      if (recursive) total += WalkFolder<T>(it->path(), recursive, add);
    } else {
      total += add(*it, st);
    }
  }
  return total;
}

void DeleteTree(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    fs::file_status st = it->symlink_status(entry_ec);
    if (!entry_ec && fs::is_directory(st)) {
      // A folder without write permission keeps its entries: open it up first, as the
      // read-only attribute is cleared on Windows.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
      DeleteTree(it->path());
    }
    fs::remove(it->path(), entry_ec);
  }
}

std::string FormatModification(const std::string& path, bool with_time) {
  struct stat st;
  if (stat(ToNativePath(path).c_str(), &st) != 0) {
    return with_time ? "1970-01-01/00:00:00" : "1970-01-01";
  }
  return FormatLocalDate(st.st_mtime, with_time);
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
                         [](const fs::directory_entry&, fs::file_status) { return 1; });
}

std::int64_t CFunctions::GetFolderSize(const std::string& folder, bool recursive) const {
  return WalkFolder<std::int64_t>(ToNativePath(folder), recursive,
                                  [](const fs::directory_entry& e, fs::file_status st) {
                                    std::error_code ec;
                                    if (!fs::is_regular_file(st)) return std::int64_t{0};
                                    auto size = e.file_size(ec);
                                    return ec ? std::int64_t{0} : static_cast<std::int64_t>(size);
                                  });
}

void CFunctions::DeleteFolder(const std::string& folder, bool remove_folder) const {
  std::string native = ToNativePath(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(native, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_directory(st)) DeleteTree(native);
  if (remove_folder && (fs::is_directory(st) || fs::is_symlink(st))) fs::remove(native, ec);
}

bool CFunctions::IsFolder(const std::string& path) const {
  std::error_code ec;
  fs::file_status st = fs::status(ToNativePath(path), ec);
  if (!fs::exists(st)) return true;
  return fs::is_directory(st);
}

std::string CFunctions::GetFileDate(const std::string& path) const {
  return FormatModification(path, false);
}

std::string CFunctions::GetFileDateTime(const std::string& path) const {
  return FormatModification(path, true);
}

std::int64_t CFunctions::GetFileSize(const std::string& path) const {
  std::ifstream in(ToNativePath(path), std::ios::binary | std::ios::ate);
  if (!in) return -1;
  std::streamoff end = in.tellg();
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

std::string CFunctions::GetFileHash(const std::string& path) const {
  std::string native = ToNativePath(path);
  std::error_code ec;
  if (!fs::is_regular_file(native, ec)) return "";
  if (!std::ifstream(native, std::ios::binary)) return "";
  Md5Context ctx;
  Md5File(native, 0, &ctx);  // an empty file gives the digest of empty content
  return Md5DigestHex(ctx);
}

std::string CFunctions::GetFileVersion(const std::string& path) const {
  auto info = platform::ReadVersionInfo(ToNativePath(path));
  if (!info || info->tables.empty()) return "0.0.0.0";
  return info->tables.front().Get("FileVersion").value_or("");
}

}  // namespace brelvo
