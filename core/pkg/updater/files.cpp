#include "core/pkg/updater/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/replace_file.h"

namespace pos::updater {

namespace {

namespace fs = std::filesystem;

Error PathError(std::string_view op, std::string_view path, int code) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(code)));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return Fail(PathError("read", path, errno ? errno : EIO));
      break;
    }
  }
  return out;
}

pos::Status WriteWholeFile(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(PathError("open", path, errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int code = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) return Fail(PathError("write", path, code ? code : EIO));
  return {};
}

pos::Status ReplaceFile(const std::string& path, std::string_view data) {
  if (auto ec = platform::ReplaceFileContents(path, data, 0644, /*sync=*/true)) {
    return Fail(PathError("write", path, ec.value()));
  }
  std::string folder = fs::path(path).parent_path().string();
  if (auto ec = platform::SyncFolder(folder.empty() ? "." : folder)) {
    return Fail(PathError("sync", folder, ec.value()));
  }
  return {};
}

pos::Status RenamePath(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Fail(Error(fmt::format("rename {} {}: {}", from, to, ec.message())));
  return {};
}

pos::Status RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Fail(Error(fmt::format("remove {}: {}", path, ec.message())));
  return {};
}

Result<int64_t> CountEntries(const std::string& dir) {
  std::error_code ec;
  int64_t n = 0;
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) ++n;
  if (ec) return Fail(Error(fmt::format("count {}: {}", dir, ec.message())));
  return n;
}

}  // namespace pos::updater
