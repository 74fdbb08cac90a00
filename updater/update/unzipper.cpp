#include "updater/update/unzipper.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/encoding.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/update/folder_path.h"

namespace brelvo {

namespace {

namespace fs = std::filesystem;

constexpr size_t kNameBufferSize = 260;       // bytes of a name, terminator included
constexpr size_t kCommentBufferSize = 255;    // bytes of a comment, terminator included
constexpr size_t kCopyBlockSize = 64 * 1024;  // entry data is inflated in blocks of this size
constexpr std::uint32_t kFlagEncrypted = 0x1;
constexpr std::uint32_t kFlagUtf8Names = 0x800;
constexpr std::uint32_t kDosAttrReadOnly = 0x01;
constexpr std::uint32_t kDosAttrDirectory = 0x10;
constexpr std::uint32_t kHostUnix = 3;
// The file-type bits of a Unix mode as zip archives record it, and those of a regular file.
constexpr std::uint32_t kUnixTypeBits = 0170000;
constexpr std::uint32_t kUnixRegularFile = 0100000;

unzFile Handle(void* p) { return static_cast<unzFile>(p); }

// Entry names are UTF-8 when the archive says so, otherwise in the Windows ANSI code page.
bool DecodeName(const std::string& raw, bool utf8, std::string& out) {
  bool ascii = std::all_of(raw.begin(), raw.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {  // the same in every code page
    out = raw;
    return true;
  }
  if (!utf8) {
    if (auto text = platform::ToUtf8(raw, "CP936")) {
      out = std::move(*text);
      return true;
    }
  }
  // Names flagged as UTF-8, and names that aren't valid in the code page, must be valid UTF-8.
  if (!platform::Utf8ToUtf16(raw)) return false;
  out = raw;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The extension as a standard path splitter gives it: from the last "." of the file name on.
std::string ExtensionOf(const std::string& name) { return fs::path(name).extension().string(); }

// The entry name made relative and checked: nothing when it is absolute, names a drive or climbs
// out with "..".
bool SafeRelativeName(const std::string& name, std::string& out) {
  if (name.empty()) {
    out.clear();
    return true;
  }
  if (name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." is absolute on Windows
  fs::path rel(name);
  for (const auto& part : rel) {
    if (part == "..") return false;
  }
  out = name;
  return true;
}

std::string JoinTarget(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Applies what the entry's attributes may say about permissions: the Unix mode of archives made
// on Unix (permission bits only), or the DOS read-only bit.
// The permission bits of an extracted file: the entry's own, when the archive was made on a
// system that records them; else those of the file it replaces (a new one gets 0644), without
// the write bits for an entry marked read-only.
mode_t EntryMode(const ZipEntryInfo& info, const std::optional<platform::ReplacedFile>& replaced) {
  std::uint32_t host = info.version_made_by >> 8;
  std::uint32_t unix_mode = info.external_attributes >> 16;
  // Links, devices and the like keep the default.
  if (host == kHostUnix && unix_mode != 0 && (unix_mode & kUnixTypeBits) == kUnixRegularFile) {
    return unix_mode & 0777;
  }
  mode_t mode = replaced ? replaced->mode & 0777 : 0644;
  if (host != kHostUnix || unix_mode == 0) {
    if (info.external_attributes & kDosAttrReadOnly) mode &= 0555;
  }
  return mode;
}

// The archive as minizip reads it: through the file-system layer, so that every read is checked.
struct ArchiveStream {
  platform::File file;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  bool failed = false;
};

voidpf ZCALLBACK OpenArchive(voidpf, const void* path, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto file = platform::File::Open(static_cast<const char*>(path), platform::OpenMode::kRead);
  if (!file) return nullptr;
  auto info = file->Info();
  if (!info || !info->IsRegular()) return nullptr;
  return new ArchiveStream{std::move(*file), 0, info->size, false};
}

uLong ZCALLBACK ReadArchive(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  uLong done = 0;
  while (done < size) {
    auto n =
        archive->file.ReadAt(static_cast<char*>(buffer) + done, size - done, archive->position);
    if (!n) {
      archive->failed = true;
      break;
    }
    if (*n == 0) break;
    done += static_cast<uLong>(*n);
    archive->position += *n;
  }
  return done;
}

uLong ZCALLBACK WriteArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf stream) {
  return static_cast<ArchiveStream*>(stream)->position;
}

long ZCALLBACK SeekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? archive->position
                       : origin == ZLIB_FILEFUNC_SEEK_END ? archive->size
                                                          : 0;
  archive->position = base + offset;
  return 0;
}

int ZCALLBACK CloseArchive(voidpf, voidpf stream) {
  delete static_cast<ArchiveStream*>(stream);
  return 0;
}

int ZCALLBACK ArchiveError(voidpf, voidpf stream) {
  return static_cast<ArchiveStream*>(stream)->failed ? 1 : 0;
}

}  // namespace

CUnzipper::CUnzipper(const std::string& archive) {
  if (!archive.empty()) OpenZip(archive);
}

CUnzipper::~CUnzipper() { CloseZip(); }

bool CUnzipper::OpenZip(const std::string& path) {
  CloseZip();
  if (path.empty()) return false;
  std::error_code ec;
  fs::path full = fs::absolute(ToNativePath(path), ec);
  if (ec) return false;
  zlib_filefunc64_def io{};
  io.zopen64_file = OpenArchive;
  io.zread_file = ReadArchive;
  io.zwrite_file = WriteArchive;
  io.ztell64_file = TellArchive;
  io.zseek64_file = SeekArchive;
  io.zclose_file = CloseArchive;
  io.zerror_file = ArchiveError;
  zip_ = unzOpen2_64(full.c_str(), &io);
  return zip_ != nullptr;
}

bool CUnzipper::CloseZip() {
  if (zip_ == nullptr) return false;
  unzCloseCurrentFile(Handle(zip_));
  int rc = unzClose(Handle(zip_));
  zip_ = nullptr;
  last_folder_.clear();
  return rc == UNZ_OK;
}

int CUnzipper::GetFileCount() {
  if (zip_ == nullptr) return 0;
  unz_global_info64 info;
  if (unzGetGlobalInfo64(Handle(zip_), &info) != UNZ_OK) return 0;
  return static_cast<int>(info.number_entry);
}

bool CUnzipper::EntryMatches(const std::string& extension) {
  ZipEntryInfo info;
  if (!GetEntryInfo(info)) return false;
  return Lower(ExtensionOf(info.name)) == Lower(extension);
}

bool CUnzipper::FirstEntry(const std::string& extension) {
  if (zip_ == nullptr) return false;
  if (unzGoToFirstFile(Handle(zip_)) != UNZ_OK) return false;
  if (extension.empty()) return true;
  ZipEntryInfo info;
  if (!GetEntryInfo(info)) return false;
  if (Lower(ExtensionOf(info.name)) == Lower(extension)) return true;
  return NextEntry(extension);
}

bool CUnzipper::NextEntry(const std::string& extension) {
  if (zip_ == nullptr) return false;
  for (;;) {
    if (unzGoToNextFile(Handle(zip_)) != UNZ_OK) return false;
    if (extension.empty()) return true;
    ZipEntryInfo info;
    if (!GetEntryInfo(info)) return false;
    if (Lower(ExtensionOf(info.name)) == Lower(extension)) return true;
  }
}

bool CUnzipper::GetEntryInfo(ZipEntryInfo& info) {
  if (zip_ == nullptr) return false;
  info = ZipEntryInfo{};
  unz_file_info64 raw;
  char name[kNameBufferSize] = {};
  char comment[kCommentBufferSize] = {};
  if (unzGetCurrentFileInfo64(Handle(zip_), &raw, name, sizeof(name) - 1, nullptr, 0, comment,
                              sizeof(comment) - 1) != UNZ_OK) {
    return false;
  }
  // A name that doesn't fit would be cut and could then name another file: refuse it.
  if (raw.size_filename >= kNameBufferSize) return false;
  bool utf8 = (raw.flag & kFlagUtf8Names) != 0;
  std::string decoded;
  if (!DecodeName(std::string(name, raw.size_filename), utf8, decoded)) return false;
  for (char& c : decoded) {
    if (c == '\\') c = '/';
  }
  info.name = std::move(decoded);
  size_t comment_len = std::min<size_t>(raw.size_file_comment, sizeof(comment) - 1);
  std::string decoded_comment;
  if (DecodeName(std::string(comment, comment_len), utf8, decoded_comment)) {
    info.comment = std::move(decoded_comment);
  }
  info.version_made_by = static_cast<std::uint32_t>(raw.version);
  info.version_needed = static_cast<std::uint32_t>(raw.version_needed);
  info.flags = static_cast<std::uint32_t>(raw.flag);
  info.compression_method = static_cast<std::uint32_t>(raw.compression_method);
  info.dos_date_time = static_cast<std::uint32_t>(raw.dosDate);
  info.crc = static_cast<std::uint32_t>(raw.crc);
  info.compressed_size = static_cast<std::uint32_t>(raw.compressed_size);
  info.uncompressed_size = static_cast<std::uint32_t>(raw.uncompressed_size);
  info.internal_attributes = static_cast<std::uint32_t>(raw.internal_fa);
  info.external_attributes = static_cast<std::uint32_t>(raw.external_fa);
  info.folder = (info.external_attributes & kDosAttrDirectory) != 0 ||
                (!info.name.empty() && info.name.back() == '/');
  return true;
}

bool CUnzipper::UnzipFile(const std::string& folder_in, bool ignore_path) {
  if (zip_ == nullptr) return false;
  const std::string folder = ToNativePath(folder_in);
  if (folder != last_folder_ && !CreateFolder(folder)) return false;
  ZipEntryInfo info;
  std::string target;
  if (!GetEntryTarget(folder, ignore_path, info, target)) {
    if (!info.name.empty()) {
      CLog::GetInstance().WriteFormat("CUnzipper::UnzipFile -> entry {} refused.", info.name);
    }
    return false;
  }
  if (info.folder) return CreateFolder(target);

  const std::string parent = target.substr(0, target.rfind('/'));
  if (parent != last_folder_ && !CreateFilePath(target)) {
    CLog::GetInstance().WriteLine("CUnzipper::UnzipFile -> CreateFilePath Error.");
    return false;
  }
  last_folder_ = parent;
  // The new file is written beside the target and replaces it whole; a link planted at the
  // target is replaced itself, never written through.
  platform::FileReplacement out;
  std::error_code err = out.Begin(target, false);
  if (err == std::errc::no_such_file_or_directory && CreateFilePath(target)) {
    err = out.Begin(target, false);  // the folder went away since the last entry
  }
  if (err) return false;
  if (unzOpenCurrentFile(Handle(zip_)) != UNZ_OK) return false;
  bool ok = true;
  std::vector<char> block(kCopyBlockSize);
  for (;;) {
    int n = unzReadCurrentFile(Handle(zip_), block.data(), static_cast<unsigned>(block.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out.Output().Write({block.data(), static_cast<size_t>(n)})) {
      ok = false;
      break;
    }
  }
  // The CRC of the whole entry is checked when the entry is closed after its last byte.
  if (unzCloseCurrentFile(Handle(zip_)) != UNZ_OK) ok = false;
  // The entry's time is the new file's before it takes its place.
  if (ok) {
    if (auto modified = EntryTime(info.dos_date_time)) {
      ok = !out.Output().SetTimes(platform::kTimeKept, {*modified, 0});
    }
  }
  if (ok) ok = !out.Commit(EntryMode(info, out.Replaced()), false);
  if (!ok) {
    out.Abandon();
    CLog::GetInstance().WriteFormat("CUnzipper::UnzipFile -> UnzipFile {} -> {} failed.", target,
                                    folder);
    return false;
  }
  return true;
}

bool CUnzipper::GetEntryTarget(const std::string& folder, bool ignore_path, ZipEntryInfo& info,
                               std::string& target) {
  if (!GetEntryInfo(info)) {
    info.name.clear();
    return false;
  }
  std::string name = info.name;
  if (ignore_path) name = fs::path(name).filename().string();
  std::string rel;
  if (!SafeRelativeName(name, rel) || (info.flags & kFlagEncrypted) != 0) return false;
  target = JoinTarget(ToNativePath(folder), rel);
  return true;
}

bool CUnzipper::CreateFilePath(const std::string& file_path) {
  std::string path = ToNativePath(file_path);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  if (slash == 0) return true;  // the root folder
  return CreateFolder(path.substr(0, slash));
}

bool CUnzipper::CreateFolder(const std::string& folder) {
  std::string path = ToNativePath(folder);
  if (path.empty()) return true;
  return !CreateFolderPath(path) && platform::InfoOf(path).IsFolder();
}

std::optional<std::time_t> CUnzipper::EntryTime(std::uint32_t dos_date_time) {
  std::uint32_t date = dos_date_time >> 16;
  std::uint32_t time = dos_date_time & 0xffff;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7f) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0f) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1f);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1f);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3f);
  tm.tm_sec = static_cast<int>(time & 0x1f) * 2;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

bool CUnzipper::SetEntryFileTime(const std::string& file_path, std::uint32_t dos_date_time) {
  auto t = EntryTime(dos_date_time);
  return t && !platform::SetTimes(ToNativePath(file_path), platform::kTimeKept, {*t, 0}, false);
}

}  // namespace brelvo
