/*
 * Unpacks a gzip tar as a stream through libarchive. UnTar reads one header at a time, has Inside
 * turn the entry's name into a checked relative path, then makes a folder or lets WriteFile copy
 * the data. The archive handle carries the read position, so an entry's data must be read before
 * the next header is asked for.
 */
#include "pkg/utils/untar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/errno_code.h"
#include "platform/file_system.h"

namespace pos::utils {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// The entry's name as a relative path below the target folder, or none when it would leave it.
std::optional<fs::path> Inside(std::string name) {
  // Backslashes become separators first, so "..\x" is seen as a climb just like "../x".
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name[0] == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    // In "a/../../x" the first ".." removes "a" and the second finds nothing left to remove, so
    // the name is refused; "a/../top.txt" comes out as "top.txt".
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  fs::path rel;
  for (const auto& p : parts) rel /= p;
  // A name such as "./" leaves no parts and gives the empty path, which stands for the target
  // folder itself. UnTar accepts that for a folder entry but refuses it for a regular file.
  return rel;
}

Error ArchiveError(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  int code = archive_errno(a);
  std::string msg = text != nullptr ? text : "archive error";
  // Only a positive code can be a system errno; libarchive's catch-all code is -1, and then the
  // text alone is kept.
  if (code > 0) return Wrap(what, Error::FromCode(platform::Errno(code), msg));
  return Wrap(what, Error(msg));
}

Error FileError(const std::error_code& ec, std::string_view op, const fs::path& target) {
  return Error::FromCode(ec, fmt::format("{} {}", op, target.string()));
}

Status WriteFile(archive* a, const fs::path& target, mode_t perm) {
  // Must be asked before Open, which creates the file; the mode is set below only on files that
  // are new.
  bool existed = platform::InfoOf(target.string(), false).Exists();
  auto out = platform::File::Open(target.string(), platform::OpenMode::kCreateOrTruncate, perm);
  if (!out) return Fail(FileError(out.error(), "open", target));
  if (!existed) {
    // The entry's bits whatever the umask, but never set-id or sticky.
    if (auto ec = out->SetMode(perm & 0777)) return Fail(FileError(ec, "chmod", target));
  }
  std::vector<char> buf(kBlockSize);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return Fail(ArchiveError(a, fmt::format("read {}", target.string())));
    // Zero marks the end of this entry's data, not of the archive.
    if (n == 0) break;
    if (auto ec = out->Write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      return Fail(FileError(ec, "write", target));
    }
  }
  // Closed explicitly so that an error that shows up only at closing is reported.
  if (auto ec = out->Close()) return Fail(FileError(ec, "close", target));
  return {};
}

Status MakeFolders(const fs::path& dir, mode_t mode) {
  if (auto ec = platform::MakeFolderPath(dir.string(), mode)) {
    return Fail(FileError(ec, "mkdir", dir));
  }
  return {};
}

}  // namespace

Status UnTar(const std::string& dest, const std::string& archive_path) {
  if (auto st = MakeFolders(dest, 0777); !st) return st;
  // Owns the handle, so every return below frees it.
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kBlockSize) != ARCHIVE_OK) {
    return Fail(ArchiveError(a.get(), fmt::format("open {}", archive_path)));
  }
  const fs::path root(dest);
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    // libarchive lets uncompressed input through even with only gzip enabled, so a plain tar would
    // otherwise be unpacked. The check stands ahead of the result checks so that such input gets
    // this message even when no header could be read.
    if (first && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
      return Fail(fmt::format("open {}: gzip: invalid header", archive_path));
    }
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so extraction goes on.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Fail(ArchiveError(a.get(), "read tar header"));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    auto rel = Inside(name);
    if (!rel) return Fail(fmt::format("illegal file path in archive: {}", name));
    fs::path target = root / *rel;
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      // The mode stored for the folder is not used; 0775 is asked for instead.
      if (auto st = MakeFolders(target, 0775); !st) return st;
    } else if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
      if (rel->empty()) return Fail(fmt::format("illegal file path in archive: {}", name));
      if (auto st = WriteFile(a.get(), target, archive_entry_perm(entry)); !st) return st;
    }
    // Links, devices, fifos and the like are skipped.
  }
  return {};
}

}  // namespace pos::utils
