#include "updater/update/copy_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/thread_messages.h"
#include "updater/update/progress_weights.h"
#include "updater/update/update_info.h"
#include "updater/update/worker_progress.h"

namespace brelvo {

namespace {

const std::string kRule(61, '=');

std::string StripSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CCopyFolder::~CCopyFolder() {
  // The loop must have ended before the members go.
  PostQuit();
  Wait();
}

void CCopyFolder::StartFolderCopy(const std::string& source, const std::string& destination,
                                  bool keep_existing, CopyLink link,
                                  const CopyLeaveOut& leave_out) {
  last_units_ = 0;
  keep_existing_ = keep_existing;
  link_ = link;
  pairs_.clear();
  index_ = -1;
  completed_ = 0;
  file_total_ = 0;
  total_size_ = 0;
  struct stat self {};
  std::string updater = ToNativePath(CPaths::GetInstance().GetUpdaterPath());
  if (!updater.empty() && ::stat(updater.c_str(), &self) == 0) {
    updater_dev_ = self.st_dev;
    updater_ino_ = self.st_ino;
  }
  const std::string from = StripSeparators(ToNativePath(source));
  struct stat st {};
  if (::stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    BuildFileList(from, StripSeparators(ToNativePath(destination)), leave_out);
    weight_ = SizeToProgressWeight(total_size_);
  } else {
    weight_ = PathProgressWeight(source);
  }

  CLog& log = CLog::GetInstance();
  if (log.IsOpen()) {
    log.WriteLine("FOLDER COPY NEED TO PROCESS FILES LIST");
    log.WriteLine(kRule);
    for (const Pair& p : pairs_) log.WriteFormat("{} -> {}", p.source, p.destination);
    log.WriteLine(kRule);
    log.WriteLine("CCopyFolder::StartFolderCopy PostThreadMessage WMU_COPY_START");
  }
  Post(WMU_COPY_START);
}

void CCopyFolder::BuildFileList(const std::string& source, const std::string& destination,
                                const CopyLeaveOut& leave_out) {
  DIR* dir = ::opendir(source.c_str());
  if (dir == nullptr) return;
  const int fd = ::dirfd(dir);
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  const std::string source_prefix = source == "/" ? source : source + "/";
  const std::string destination_prefix = destination == "/" ? destination : destination + "/";
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN || type == DT_REG) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    std::string child_source = source_prefix + name;
    if (type == DT_DIR) {
      BuildFileList(child_source, destination_prefix + name, leave_out);
      continue;
    }
    // Every entry counts towards the folder's progress, also the ones left out below.
    ++file_total_;
    if (type == DT_REG) total_size_ += st.st_size;
    // Pipes, sockets and devices are no files to copy: opening a pipe would wait for ever.
    if (type != DT_REG && type != DT_LNK) continue;
    if (info.IsRollbackExcluded(child_source)) continue;
    if (updater_ino_ != 0 && entry->d_ino == updater_ino_) {
      if (!have_stat && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (st.st_dev == updater_dev_) continue;
    }
    std::string child_destination = destination_prefix + name;
    if (leave_out && leave_out(child_destination)) continue;
    pairs_.push_back(Pair{std::move(child_source), std::move(child_destination), type == DT_LNK});
  }
  ::closedir(dir);
}

void CCopyFolder::OnThreadMessage(const ThreadMessage& message) {
  switch (message.message) {
    case WMU_COPY_START:
      index_ = -1;
      StartNextFile();
      break;
    case WMU_WORKER_COMPLETE:
      ++completed_;
      StartNextFile();
      break;
    default:
      break;
  }
}

void CCopyFolder::StartNextFile() {
  ++index_;
  if (index_ >= static_cast<int>(pairs_.size())) {
    PostToOwner(WMU_WORKER_COMPLETE);
    PostQuit();
    return;
  }
  const Pair& pair = pairs_[static_cast<size_t>(index_)];
  if (pair.link) {
    CopySymbolicLink(pair);
    return;
  }
  switch (copier_.Prepare(pair.source, pair.destination, keep_existing_, link_)) {
    case CopyPrepare::kReady:
      break;
    case CopyPrepare::kDone:
      Post(WMU_WORKER_COMPLETE);
      return;
    case CopyPrepare::kSourceMissing:
      OnError(ERROR_FILENOTFOUND, 0);
      return;
    case CopyPrepare::kFolderFailed:
      OnError(ERROR_WRITEFILE, 0);
      return;
    case CopyPrepare::kSourceFailed:
    case CopyPrepare::kDestinationFailed:
      CLog::GetInstance().WriteFormat(
          "(LINE:{})CCopyFile::StartFileCopy -> copy file failed: {} -> {}", 207, pair.source,
          pair.destination);
      CLog::GetInstance().WriteException(std::runtime_error(copier_.Error()));
      OnError(ERROR_COPYFILE, 0);
      return;
  }
  CLog::GetInstance().WriteFormat("CCopyFile::Copy -> Try to copy file: {} -> {}", pair.source,
                                  pair.destination);
  WorkerProgress file;
  file.Start(SizeToProgressWeight(copier_.SourceLength()));
  bool ok = copier_.Copy([&](std::int64_t done, std::int64_t total) {
    int units = 0;
    if (file.Take(done, total, &units)) ReportProgress();
  });
  if (!ok) {
    CLog::GetInstance().WriteFormat(
        "(LINE:{})CCopyFile::StartFileCopy -> copy file failed: {} -> {}", 336, pair.source,
        pair.destination);
    CLog::GetInstance().WriteException(std::runtime_error(copier_.Error()));
    OnError(ERROR_COPYFILE, 0);
  }
  // Each file ends with a message of its own, so that the loop takes the owner's WM_QUIT
  // between two files.
  Post(WMU_WORKER_COMPLETE);
}

void CCopyFolder::CopySymbolicLink(const Pair& pair) {
  struct stat st;
  if (!(keep_existing_ && ::lstat(pair.destination.c_str(), &st) == 0)) {
    std::string error;
    if (!CopySymlink(pair.source, pair.destination, &error)) {
      CLog::GetInstance().WriteException(std::runtime_error(error));
      OnError(ERROR_COPYFILE, 0);
    }
  }
  Post(WMU_WORKER_COMPLETE);
}

void CCopyFolder::ReportProgress() {
  if (file_total_ <= 0) return;
  int units = (completed_ * 100 / file_total_) * weight_ / 100;
  if (units == last_units_) return;
  last_units_ = units;
  PostToOwner(WMU_WORKER_PROGRESS, units, weight_);
}

void CCopyFolder::OnError(std::int64_t wparam, std::int64_t lparam) {
  CLog::GetInstance().WriteFormat("CCopyFolder::OnError: wParam = {} lParam = {}", wparam, lparam);
  PostToOwner(WMU_ERROR, wparam, lparam);
}

}  // namespace brelvo
