#include "updater/update/file_copier.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "updater/core/native_path.h"
#include "updater/update/failure_reason.h"
#include "updater/update/folder_path.h"

namespace brelvo {

namespace {

// The text before the last separator, or the whole text without one.
std::string FolderOf(const std::string& native) {
  auto slash = native.find_last_of('/');
  return slash == std::string::npos ? native : native.substr(0, slash);
}

bool Linking(CopyKind kind) {
  return kind == CopyKind::kInstallOrLink || kind == CopyKind::kBackupOrLink;
}

}  // namespace

void FileCopier::Close() {
  source_ = platform::File();
  destination_.Abandon();
}

CopyPrepare FileCopier::Prepare(const std::string& source, const std::string& destination,
                                bool keep_existing, CopyKind kind) {
  Close();
  error_.clear();
  kind_ = kind;
  source_path_ = ToNativePath(source);
  destination_path_ = ToNativePath(destination);
  const std::string folder = FolderOf(destination_path_);
  auto opened = platform::File::Open(source_path_, platform::OpenMode::kRead);
  if (!opened) {
    if (keep_existing && platform::InfoOf(destination_path_).Exists()) return CopyPrepare::kDone;
    // The destination's folder is made even so, as the copy would have made it.
    if (folder != destination_path_) (void)CreateFolderPath(folder);
    error_ = Reason("open", source_path_, opened.error());
    return opened.error() == std::errc::no_such_file_or_directory ||
                   opened.error() == std::errc::not_a_directory
               ? CopyPrepare::kSourceMissing
               : CopyPrepare::kSourceFailed;
  }
  source_ = std::move(*opened);
  auto info = source_.Info();
  if (!info || info->IsFolder()) {
    error_ = Reason("open", source_path_,
                    info ? std::make_error_code(std::errc::is_a_directory) : info.error());
    Close();
    return CopyPrepare::kSourceFailed;
  }
  source_info_ = *info;
  const platform::FileInfo dst = platform::InfoOf(destination_path_);
  if (dst.Exists() && (keep_existing || dst.SameFile(source_info_))) {
    Close();
    return CopyPrepare::kDone;
  }
  // A file of the updater's own that has another name already (installed by an earlier copy)
  // is copied: a mode given to one name would change the other's.
  if (kind_ == CopyKind::kInstallOrLink && source_info_.links != 1) kind_ = CopyKind::kInstall;
  std::optional<mode_t> link_mode;
  if (kind_ == CopyKind::kInstallOrLink) {
    std::optional<platform::ReplacedFile> replaced;
    if (dst.IsRegular()) replaced = platform::ReplacedFile{dst.mode, dst.uid, dst.gid};
    link_mode = NewMode(replaced);
  }
  // The common case first: the destination's folder exists.
  std::error_code err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool linking = Linking(kind_);
    err = linking ? platform::ReplaceWithLink(source_path_, destination_path_, link_mode)
                  : destination_.Begin(destination_path_);
    if (linking && !err) {
      // A download put into place: its bytes start for the disk now.
      if (kind_ == CopyKind::kInstallOrLink) source_.StartWriteback();
      Close();
      return CopyPrepare::kDone;
    }
    if (linking && platform::LinkUnsupported(err)) {
      kind_ = kind_ == CopyKind::kBackupOrLink ? CopyKind::kExact : CopyKind::kInstall;
      err = destination_.Begin(destination_path_);
    }
    const bool no_folder =
        err == std::errc::no_such_file_or_directory || err == std::errc::not_a_directory;
    if (!no_folder || attempt > 0 || folder == destination_path_) break;
    if (std::error_code made = CreateFolderPath(folder)) {
      error_ = Reason("make folder", folder, made);
      Close();
      return CopyPrepare::kFolderFailed;
    }
  }
  if (err) {
    error_ = Reason(Linking(kind_) ? "link" : "open", destination_path_, err);
    Close();
    return CopyPrepare::kDestinationFailed;
  }
  return CopyPrepare::kReady;
}

std::error_code FileCopier::CopyRange(
    std::int64_t* done, const std::function<void(std::int64_t, std::int64_t)>& progress) {
  while (*done < SourceLength()) {
    const auto want =
        static_cast<size_t>(std::min<std::int64_t>(kCopyBlockBytes, SourceLength() - *done));
    auto n = platform::CopyRange(source_, destination_.Output(), want);
    if (!n) return n.error();
    if (*n == 0) return {};  // the source ended early: the count says so
    *done += static_cast<std::int64_t>(*n);
    if (progress) progress(*done, SourceLength());
  }
  return {};
}

std::error_code FileCopier::CopyBuffered(
    std::int64_t* done, const std::function<void(std::int64_t, std::int64_t)>& progress) {
  thread_local std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto n = source_.Read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    if (std::error_code err = destination_.Output().Write({buffer.data(), *n})) return err;
    *done += static_cast<std::int64_t>(*n);
    if (progress) progress(*done, SourceLength());
  }
}

bool FileCopier::Copy(const std::function<void(std::int64_t, std::int64_t)>& progress) {
  if (!source_.IsOpen() || !destination_.Open()) {
    error_ = "no files are open";
    return false;
  }
  std::int64_t done = 0;
  std::error_code err;
  bool cloned = false;
  if (kind_ == CopyKind::kExact && SourceLength() > 0) {
    err = platform::CloneContents(source_, destination_.Output());
    cloned = !err;
    if (cloned) {
      done = SourceLength();
      if (progress) progress(done, SourceLength());
    } else if (platform::KernelCopyUnsupported(err)) {
      err.clear();
    }
  }
  if (!cloned && !err) {
    err = CopyRange(&done, progress);
    if (err && done == 0 && platform::KernelCopyUnsupported(err)) {
      // The kernel can't copy between these two files by itself: move the bytes through a buffer.
      err = CopyBuffered(&done, progress);
    }
  }
  if (err) {
    error_ = Reason("copy to", destination_path_, err);
    Close();
    return false;
  }
  // The copy holds exactly what the source held when it began, or it is no copy.
  auto now = source_.Info();
  if (done != SourceLength() || !now || now->size != source_info_.size) {
    // The figures first: a long path must not cut them off the log's line.
    error_ = std::to_string(done) + " bytes copied of " + std::to_string(SourceLength()) +
             ", the size of the source when the copy began" +
             (now ? " (" + std::to_string(now->size) + " now)" : "") + ": " + source_path_ +
             " -> " + destination_path_;
    Close();
    return false;
  }
  err = destination_.Output().SetTimes(source_info_.accessed, source_info_.modified);
  if (err) {
    error_ = Reason("set the times of", destination_path_, err);
  } else if ((err = destination_.Commit(NewMode(destination_.Replaced()), false))) {
    error_ = Reason("replace", destination_path_, err);
  }
  Close();
  return !err;
}

mode_t FileCopier::NewMode(const std::optional<platform::ReplacedFile>& replaced) const {
  if (kind_ == CopyKind::kExact || kind_ == CopyKind::kBackupOrLink) return source_info_.mode;
  const mode_t source_bits = source_info_.mode & 0777;
  return replaced ? replaced->mode | (source_bits & 0111)
                  : source_bits | 0200;  // the owner may write
}

bool CopySymlink(const std::string& source, const std::string& destination, std::string* error) {
  std::string src = ToNativePath(source), dst = ToNativePath(destination);
  auto target = platform::ReadSymlink(src);
  if (!target) {
    *error = Reason("read link", src, target.error());
    return false;
  }
  std::string folder = FolderOf(dst);
  // A folder that cannot be made fails the link's own making below, with its reason.
  if (folder != dst) (void)CreateFolderPath(folder);
  // Made under a temporary name and renamed over what is there (a folder stays).
  const std::string temp = FolderOf(dst) + "/.~link";
  (void)platform::RemoveFile(temp);
  std::error_code err = platform::MakeSymlink(*target, temp);
  if (!err) err = platform::RenamePath(temp, dst);
  if (err) {
    *error = Reason("make link", dst, err);
    (void)platform::RemoveFile(temp);
    return false;
  }
  const platform::FileInfo link = platform::InfoOf(src, false);
  if (link.Exists()) {
    if (std::error_code times = platform::SetTimes(dst, link.accessed, link.modified, false)) {
      *error = Reason("set the times of", dst, times);
      return false;
    }
  }
  return true;
}

}  // namespace brelvo
