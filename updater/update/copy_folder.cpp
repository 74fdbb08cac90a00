/*
 * Copies a folder tree file by file, driven by messages to itself. StartFolderCopy builds the
 * whole pair list on the caller's thread and posts WMU_COPY_START; from then on the worker's loop
 * walks the list with index_. Each finished file posts WMU_WORKER_COMPLETE to the worker itself,
 * which counts it in completed_ and starts the next, while progress, errors and the final
 * completion go to the owner. The list and counters are handed over by that first post, so they
 * must be complete before it.
 */
#include "updater/update/copy_folder.h"

#include <stdexcept>

#include "platform/file_system.h"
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

// Keeps a lone "/" so that the root does not become an empty path: "/a//" gives "/a", "/" stays.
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
                                  bool keep_existing, CopyKind kind,
                                  const CopyLeaveOut& leave_out) {
  // Everything from an earlier call is cleared first, since BuildFileList only appends and adds
  // up.
  last_units_ = 0;
  keep_existing_ = keep_existing;
  kind_ = kind;
  pairs_.clear();
  index_ = -1;
  completed_ = 0;
  file_total_ = 0;
  total_size_ = 0;
  unlisted_.clear();
  updater_ = {};
  std::string updater = ToNativePath(CPaths::GetInstance().GetUpdaterPath());
  if (!updater.empty()) updater_ = platform::InfoOf(updater);
  const std::string from = StripSeparators(ToNativePath(source));
  // For a source that is not a folder the list stays empty, so the worker reports
  // WMU_WORKER_COMPLETE without having copied a file.
  if (platform::InfoOf(from).IsFolder()) {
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
  auto entries = platform::ListFolder(source);
  // The listing runs before the worker has its start message, so the reason is kept in unlisted_
  // and reported from WMU_COPY_START. The first reason wins if several folders fail.
  if (!entries) {
    // A folder whose files are not known is not copied whole: the copy fails.
    if (unlisted_.empty()) unlisted_ = "list " + source + ": " + entries.error().message();
    return;
  }
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  const std::string source_prefix = source == "/" ? source : source + "/";
  const std::string destination_prefix = destination == "/" ? destination : destination + "/";
  for (const platform::FolderEntry& entry : *entries) {
    // Tested before the folder check, so a dot folder is skipped with all it holds, and none of it
    // counts in file_total_.
    if (entry.name[0] == '.') continue;
    std::string child_source = source_prefix + entry.name;
    if (entry.type == platform::FileType::kFolder) {
      BuildFileList(child_source, destination_prefix + entry.name, leave_out);
      continue;
    }
    // Every entry counts towards the folder's progress, also the ones left out below.
    ++file_total_;
    platform::FileInfo st;
    if (entry.type == platform::FileType::kRegular) {
      st = platform::InfoOf(child_source, false);
      total_size_ += static_cast<std::int64_t>(st.size);
    }
    // Pipes, sockets and devices are no files to copy: opening a pipe would wait for ever.
    if (entry.type != platform::FileType::kRegular && entry.type != platform::FileType::kLink) {
      continue;
    }
    if (info.IsRollbackExcluded(child_source)) continue;
    // The inode from the listing is a cheap first test. Inode numbers repeat across file systems,
    // so SameFile has the last word.
    if (updater_.Exists() && entry.inode == updater_.inode && st.SameFile(updater_)) continue;
    std::string child_destination = destination_prefix + entry.name;
    // Asked with the destination path, and last, so the callback sees just the files that passed
    // the tests above.
    if (leave_out && leave_out(child_destination)) continue;
    pairs_.push_back(Pair{std::move(child_source), std::move(child_destination),
                          entry.type == platform::FileType::kLink});
  }
}

void CCopyFolder::OnThreadMessage(const ThreadMessage& message) {
  switch (message.message) {
    case WMU_COPY_START:
      index_ = -1;
      if (!unlisted_.empty()) {
        CLog::GetInstance().WriteException(std::runtime_error(unlisted_));
        OnError(ERROR_COPYFILE, 0);
        break;
      }
      StartNextFile();
      break;
    // Here the message comes from this worker and means one file is done; the same message posted
    // to the owner means the whole folder is.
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
  if (pair.symlink) {
    CopySymbolicLink(pair);
    return;
  }
  switch (copier_.Prepare(pair.source, pair.destination, keep_existing_, kind_)) {
    case CopyPrepare::kReady:
      break;
    case CopyPrepare::kDone:
      // An already settled file still has to post this, or the chain would stop; it counts as
      // completed but sends no progress itself.
      Post(WMU_WORKER_COMPLETE);
      return;
    // This and the cases below return without posting to the worker itself, which is what stops
    // the copy at this file.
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
  // Serves as a throttle: Take says when this file's units changed, and the units themselves are
  // dropped in favour of the folder's.
  WorkerProgress file;
  file.Start(SizeToProgressWeight(copier_.SourceLength()));
  bool ok = copier_.Copy([&](std::int64_t done, std::int64_t total) {
    int units = 0;
    if (file.Take(done, total, &units)) ReportProgress();
  });
  // Falls through to the post below, so a file that failed midway is counted and the next one
  // starts.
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
  if (!(keep_existing_ && platform::InfoOf(pair.destination, false).Exists())) {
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
  // Whole-number steps: with 3 of 8 files completed and a weight of 50, 3 * 100 / 8 is 37, and 37
  // * 50 / 100 is 18. The file being copied is not in completed_ yet, so the units stay below the
  // weight even during the last file, and a folder with a single file reports no progress at all.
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
