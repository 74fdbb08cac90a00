#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "platform/errno_code.h"

namespace platform {

namespace {

// The temporary name beside `path`: hidden, fixed per target, and within the longest name a
// folder entry may have.
std::string TempNameFor(const std::string& path, const char* suffix) {
  auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = "." + name + suffix;
  if (temp.size() > 255) temp = ".~" + std::to_string(std::hash<std::string>{}(name)) + suffix;
  return folder + temp;
}

constexpr const char* kNewSuffix = ".~new";

// The beginning of the unique temporary names of `tag` beside the resolved target `path`.
std::string UniquePrefixFor(const std::string& path, std::string_view tag) {
  return TempNameFor(path, (".~" + std::string(tag) + "-").c_str());
}
constexpr const char* kLinkSuffix = ".~link";

// Folders that hold files committed without a flush; their file systems are asked for when
// they are flushed, once per folder.
std::mutex pending_mu;
std::set<std::string> pending;  // guarded by pending_mu

void NotePending(const std::string& folder) {
  std::lock_guard lock(pending_mu);
  pending.insert(folder);
}

// Copies the whole of `from` into `to`, checked against `expected` bytes: a source that ends
// sooner or goes on longer fails with EIO.
std::error_code CopyWhole(File& from, File& to, std::uint64_t expected) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t done = 0;
  for (;;) {
    auto n = from.Read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (std::error_code err = to.Write({buffer.data(), *n})) return err;
    done += *n;
  }
  return done == expected ? std::error_code{} : Errno(EIO);
}

// The target with a final symbolic link followed (a dangling one is replaced itself). `*seen`
// receives what lies at the returned path, its own final link not followed (all zero when
// nothing is there), so that the caller need not ask again.
std::string ResolveTarget(const std::string& target, struct stat* seen) {
  *seen = {};
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return target;
  if (!S_ISLNK(st.st_mode)) {
    *seen = st;
    return target;
  }
  char* real = ::realpath(target.c_str(), nullptr);
  if (real == nullptr) {
    *seen = st;  // dangling: the link itself
    return target;
  }
  std::string resolved = real;
  std::free(real);
  if (::lstat(resolved.c_str(), seen) != 0) *seen = {};
  return resolved;
}

}  // namespace

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    out_ = std::move(other.out_);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    replaced_ = other.replaced_;
    other.temp_.clear();
  }
  return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

std::error_code FileReplacement::Begin(const std::string& target, bool follow_link) {
  return Open(target, follow_link, std::nullopt);
}

std::error_code FileReplacement::BeginUnique(const std::string& target, std::string_view tag) {
  return Open(target, true, tag);
}

std::error_code FileReplacement::Open(const std::string& target, bool follow_link,
                                      std::optional<std::string_view> unique_tag) {
  Abandon();
  replaced_.reset();
  struct stat st {};
  if (follow_link) {
    target_ = ResolveTarget(target, &st);
  } else {
    target_ = target;
    if (::lstat(target_.c_str(), &st) != 0) st = {};
  }
  if (st.st_nlink > 0) {
    if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
    if (S_ISREG(st.st_mode)) replaced_ = ReplacedFile{st.st_mode & 07777, st.st_uid, st.st_gid};
  }
  std::string temp;
  std::expected<File, std::error_code> out = std::unexpected(Errno(EEXIST));
  if (unique_tag) {
    // Another writer's file is never touched: a name that is taken is drawn again.
    std::random_device random;
    for (int tries = 0; tries < 8 && !out && out.error() == std::errc::file_exists; ++tries) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "%ld-%08x", static_cast<long>(::getpid()), random());
      temp = UniquePrefixFor(target_, *unique_tag) + suffix;
      out = File::Open(temp, OpenMode::kCreateNew, 0600);
    }
  } else {
    temp = TempNameFor(target_, kNewSuffix);
    out = File::Open(temp, OpenMode::kCreateNew, 0600);
    if (!out && out.error() == std::errc::file_exists) {
      (void)RemoveFile(temp);  // a leftover of a writer that was cut off
      out = File::Open(temp, OpenMode::kCreateNew, 0600);
    }
  }
  if (!out) return out.error();
  out_ = std::move(*out);
  temp_ = temp;
  return {};
}

std::error_code FileReplacement::Commit(mode_t mode, bool sync) {
  if (!out_.IsOpen()) return Errno(EBADF);
  if (replaced_ && (replaced_->uid != ::geteuid() || replaced_->gid != ::getegid())) {
    // Only a privileged process may give the file away; otherwise it stays the writer's own.
    (void)out_.SetOwner(replaced_->uid, replaced_->gid);
  }
  std::error_code err = out_.SetMode(mode);
  if (!err && sync) err = out_.Sync();
  if (!err && !sync) out_.StartWriteback();
  if (std::error_code closed = out_.Close(); closed && !err) err = closed;
  if (!err) err = RenamePath(temp_, target_);
  if (err) {
    (void)RemoveFile(temp_);
    temp_.clear();
    return err;
  }
  temp_.clear();
  if (!sync) NotePending(FolderOfPath(target_));
  return {};
}

void FileReplacement::Abandon() {
  out_ = File();
  if (!temp_.empty()) (void)RemoveFile(temp_);
  temp_.clear();
}

std::error_code ReplaceFileContents(const std::string& target, std::string_view bytes,
                                    mode_t new_mode, bool sync) {
  FileReplacement out;
  std::error_code err = out.Begin(target);
  if (!err) err = out.Output().Write(bytes);
  if (err) return err;  // the temporary file goes with `out`
  return out.Commit(out.Replaced() ? out.Replaced()->mode : new_mode, sync);
}

std::string ReplacementTempPath(const std::string& target) {
  struct stat st {};
  return TempNameFor(ResolveTarget(target, &st), kNewSuffix);
}

std::string UniqueTempPrefix(const std::string& target, std::string_view tag) {
  struct stat st {};
  return UniquePrefixFor(ResolveTarget(target, &st), tag);
}

std::array<std::string, 2> ReplacementLeftovers(const std::string& target) {
  struct stat st {};
  const std::string resolved = ResolveTarget(target, &st);
  return {TempNameFor(resolved, kNewSuffix), TempNameFor(resolved, kLinkSuffix)};
}

std::error_code ReplaceWithLink(const std::string& existing, const std::string& target_in,
                                std::optional<mode_t> mode) {
  struct stat from {
  }, to{};
  const std::string target = ResolveTarget(target_in, &to);
  if (::stat(existing.c_str(), &from) != 0) return Errno();
  if (!S_ISREG(from.st_mode)) return Errno(EPERM);
  if (to.st_nlink > 0) {
    if (S_ISDIR(to.st_mode)) return Errno(EISDIR);
    // Already the same file: renaming one name of a file over another does nothing.
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return {};
  }
  const std::string temp = TempNameFor(target, kLinkSuffix);
  // The file itself, also when `existing` is a link to it.
  std::error_code err = LinkPath(existing, temp);
  if (err == std::errc::file_exists) {
    (void)RemoveFile(temp);
    err = LinkPath(existing, temp);
  }
  if (err) return err;
  if (mode) {
    if (to.st_nlink > 0 && (to.st_uid != from.st_uid || to.st_gid != from.st_gid)) {
      (void)::lchown(temp.c_str(), to.st_uid, to.st_gid);  // only a privileged process may
    }
    err = SetMode(temp, *mode);
  }
  if (!err) err = RenamePath(temp, target);
  if (err) {
    (void)RemoveFile(temp);
    return err;
  }
  NotePending(FolderOfPath(target));
  return {};
}

bool LinkUnsupported(const std::error_code& error) {
  const int e = error.value();
  return error.category() == std::generic_category() &&
         (e == EXDEV || e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP);
}

std::error_code MoveReplacing(const std::string& source, const std::string& target, bool sync) {
  std::error_code err = RenamePath(source, target);
  if (!err) {
    if (!sync) {
      NotePending(FolderOfPath(target));
      return {};
    }
    // The new name must reach the disk, and the data it names before it.
    err = SyncFile(target);
    return err ? err : SyncFolder(FolderOfPath(target));
  }
  if (err != std::errc::cross_device_link) return err;
  auto from = File::Open(source, OpenMode::kRead);
  if (!from) return from.error();
  auto st = from->Info();
  if (!st) return st.error();
  FileReplacement out;
  err = out.Begin(target);
  if (!err) err = CopyWhole(*from, out.Output(), st->size);
  // The copy keeps the source's times, as a rename does.
  if (!err) err = out.Output().SetTimes(st->accessed, st->modified);
  if (!err) err = out.Commit(st->mode, sync);
  if (!err && sync) err = SyncFolder(FolderOfPath(out.Target()));
  if (!err) err = RemoveFile(source);
  return err;
}

std::error_code SyncCommittedReplacements() {
  std::set<std::string> folders;
  {
    std::lock_guard lock(pending_mu);
    folders.swap(pending);
  }
  // One flush per file system; a folder gone since counts as its parent's.
  std::set<dev_t> flushed;
  std::error_code first;
  for (const std::string& folder : folders) {
    std::string at = folder.empty() ? "." : folder;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0 && errno == ENOENT && at != "/" && at != ".") {
      at = FolderOfPath(at);
    }
    if (st.st_nlink > 0 && !flushed.insert(st.st_dev).second) continue;
    std::error_code err = SyncFileSystemOf(at);
    if (err && !first) first = err;
  }
  return first;
}

bool ReplacementsAwaitSync() {
  std::lock_guard lock(pending_mu);
  return !pending.empty();
}

}  // namespace platform
