#include "updater/update/copy_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <stdexcept>

#include "updater/core/functions.h"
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
                                  bool keep_existing) {
  CFunctions& functions = CFunctions::GetInstance();
  last_units_ = 0;
  weight_ = PathProgressWeight(source);
  keep_existing_ = keep_existing;
  pairs_.clear();
  index_ = -1;
  completed_ = 0;
  file_total_ = functions.GetFolderFiles(source, true);
  struct stat self {};
  std::string updater = ToNativePath(CPaths::GetInstance().GetUpdaterPath());
  if (!updater.empty() && ::stat(updater.c_str(), &self) == 0) {
    updater_dev_ = self.st_dev;
    updater_ino_ = self.st_ino;
  }
  BuildFileList(StripSeparators(ToNativePath(source)), StripSeparators(ToNativePath(destination)));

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

void CCopyFolder::BuildFileList(const std::string& source, const std::string& destination) {
  DIR* dir = ::opendir(source.c_str());
  if (dir == nullptr) return;
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  const std::string source_prefix = source == "/" ? source : source + "/";
  const std::string destination_prefix = destination == "/" ? destination : destination + "/";
  while (struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string child_source = source_prefix + entry->d_name;
    std::string child_destination = destination_prefix + entry->d_name;
    struct stat st;
    if (::lstat(child_source.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      BuildFileList(child_source, child_destination);
      continue;
    }
    if (info.IsRollbackExcluded(child_source)) continue;
    if (st.st_dev == updater_dev_ && st.st_ino == updater_ino_ && updater_ino_ != 0) continue;
    pairs_.push_back(Pair{child_source, child_destination, S_ISLNK(st.st_mode)});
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
    CopyLink(pair);
    return;
  }
  switch (copier_.Prepare(pair.source, pair.destination, keep_existing_)) {
    case CopyPrepare::kReady:
      break;
    case CopyPrepare::kNothingToDo:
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

void CCopyFolder::CopyLink(const Pair& pair) {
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
