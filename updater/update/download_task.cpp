/*
 * Works through the description's pending download actions one transfer at a time, driven by the
 * messages of the task's own thread. OnStart lists the files and checks the disk space, then
 * StartDownload hands one entry to the shared CInternet. The worker's messages come back to
 * OnTaskMessage, which adds up progress, ends the task on an error, or lets EntryComplete place
 * the file and start the next entry. current_ is the link between these steps, and failed_ makes
 * messages that arrive after an error count for nothing. ExitInstance then aborts the transfer and
 * tidies the part files.
 */
#include "updater/update/download_task.h"

#include "platform/background_flush.h"
#include "platform/file_system.h"
#include "updater/core/constants.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/temp_files.h"
#include "updater/core/thread_messages.h"
#include "updater/update/download_placement.h"
#include "updater/update/internet.h"
#include "updater/update/part_files.h"
#include "updater/update/progress_weights.h"
#include "updater/update/resume_stamp.h"
#include "updater/update/update_info.h"

namespace brelvo {

std::int64_t QueryFreeSpace(const std::string& path) {
  auto space = platform::SpaceOf(ToNativePath(path));
  return space ? static_cast<std::int64_t>(space->available) : -1;
}

// The thread is stopped here and not left to the base class, since by the time a base destructor
// runs, the members and overrides that the thread uses are gone.
CDownload::~CDownload() { StopThread(); }

bool CDownload::InitInstance() {
  SetSpinWait(CTransferWorker::kHandOffSpin);
  CInternet::GetInstance().SetOwner(ThreadId());
  return true;
}

void CDownload::OnStart() {
  if (!InitDownloads()) {
    PostToOwner(WMU_ERROR, ERROR_FILENOTFOUND, 0, item_);
    EndThread();
    return;
  }
  // A failed query (-1) counts as no space, and the comparison is strict: 5000 free bytes for 5000
  // needed are refused, 5001 are enough. The check comes before the one for an empty list, so it
  // applies even when there is nothing to download.
  std::int64_t free_bytes = free_space_(CPaths::GetInstance().GetOsTempRoot());
  if (free_bytes < 0 || free_bytes <= total_bytes_) {
    PostToOwner(WMU_ERROR, ERROR_NODISKSPACE, total_bytes_);
    EndThread();
    return;
  }
  if (entries_.empty()) {
    item_.clear();
    Complete();
    return;
  }
  StartDownload(0);
}

bool CDownload::InitDownloads() {
  entries_.clear();
  total_bytes_ = total_weight_ = done_weight_ = 0;
  CLog& log = CLog::GetInstance();
  CInternet& internet = CInternet::GetInstance();
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  // The first location of every action is asked at once; the loop below then takes each answer
  // in order (and asks the next locations of an action whose first was not found).
  std::vector<std::string> first_locations;
  for (int f = 0; f < info.GetFileCount(); ++f) {
    const CFileData& file = info.GetFile(f);
    if (!file.GetNeedsUpdate()) continue;
    for (int a = 0; a < file.GetActionCount(); ++a) {
      const auto* download = file.GetAction(a).As<CFileActionDownload>();
      if (download != nullptr && download->GetLocationCount() > 0) {
        first_locations.push_back(download->GetLocation(0));
      }
    }
  }
  internet.PrefetchRemoteFileSizes(first_locations);
  // The destructor drops the prefetched sizes on every way out of the function, including the
  // early return when an action has no location that answers.
  struct Forget {
    CInternet& internet;
    ~Forget() { internet.ForgetRemoteFileSizes(); }
  } forget{internet};
  for (int f = 0; f < info.GetFileCount(); ++f) {
    const CFileData& file = info.GetFile(f);
    if (!file.GetNeedsUpdate()) continue;
    for (int a = 0; a < file.GetActionCount(); ++a) {
      const auto* download = file.GetAction(a).As<CFileActionDownload>();
      if (download == nullptr) continue;
      // Set before the locations are tried, so that on failure OnStart reports the FILE whose
      // action could not be met, with its whole name.
      item_ = file.GetName();
      bool found = false;
      for (int l = 0; l < download->GetLocationCount() && !found; ++l) {
        const std::string& shown = download->GetShownLocation(l);
        std::int64_t size = internet.GetRemoteFileSize(download->GetLocation(l));
        // Only a negative size means not found; a file of 0 bytes is a valid answer and is listed.
        if (size < 0) {
          log.WriteFormat(
              "CDownload::InitDownloads: InitDownload error, File could not be "
              "found({}).",
              shown);
          continue;
        }
        log.WriteFormat("CDownload::InitDownloads: FileSize= {} ({}).", size, shown);
        entries_.push_back(DownloadEntry{file.GetName(), download->GetLocation(l), shown,
                                         download->GetDestination()});
        if (download->GetTemporary()) CTempFiles::GetInstance().Add(download->GetDestination());
        // Two sums are kept: plain bytes for the space check and weights for the total progress.
        total_bytes_ += size;
        total_weight_ += SizeToProgressWeight(size);
        found = true;
      }
      // One action without a reachable location fails the whole list, before a single file has
      // been transferred.
      if (!found) return false;
    }
  }
  return true;
}

void CDownload::StartDownload(int index) {
  current_ = index;
  // Only the state of one transfer is reset; done_weight_ carries on, as the total progress spans
  // all entries.
  worker_units_ = 0;
  failed_ = false;
  const DownloadEntry& entry = entries_[index];
  item_ = CPaths::GetFileName(entry.name);
  // The worker makes the part file's folder when it is missing.
  std::string part = PartFilePath(entry.destination);
  bool resume = CUpdateInfo::GetInstance().GetResumeDownloads();
  CLog& log = CLog::GetInstance();
  if (CInternet::GetInstance().DownloadFile(entry.source, part, resume)) {
    log.WriteFormat("CDownload::StartDownload: Download succesfully({} -> {}).", entry.shown,
                    entry.destination);
  } else {
    log.WriteFormat("CDownload::StartDownload: Download error({} -> {}).", entry.shown,
                    entry.destination);
    PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, item_);
  }
}

void CDownload::OnTaskMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_WORKER_PROGRESS: {
      if (failed_ || current_ < 0) break;
      // The worker reports what it has done of the current file so far, so only the growth is
      // added: reports of 40 and then 100 add 40 and 60. StartDownload sets worker_units_ back to
      // 0 for the next file.
      done_weight_ += m.wparam - worker_units_;
      worker_units_ = m.wparam;
      int file = ProgressPercent(m.wparam, m.lparam, 0);
      int total = ProgressPercent(done_weight_, total_weight_, 100);
      if (file_percent_.Take(file)) PostToOwner(WMU_FILE_PROGRESS, file, 0, item_);
      if (total_percent_.Take(total)) PostToOwner(WMU_TOTAL_PROGRESS, total);
      break;
    }
    case WMU_WORKER_COMPLETE:
      if (failed_ || current_ < 0) break;
      EntryComplete();
      break;
    case WMU_ERROR:
      if (failed_) break;
      failed_ = true;
      PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, item_);
      EndThread();
      break;
    default:
      break;
  }
}

void CDownload::EntryComplete() {
  const DownloadEntry& entry = entries_[current_];
  // Computed again from the destination; it is the same path that StartDownload gave to the
  // transfer, because both derive it with PartFilePath.
  const std::string part = PartFilePath(entry.destination);
  std::string error;
  if (!PlaceDownloadedFile(part, entry.destination, &error)) {
    CLog::GetInstance().WriteFormat("CDownload: cannot put {} in place: {}", entry.destination,
                                    error);
    failed_ = true;
    PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, item_);
    EndThread();
    return;
  }
  // The file is whole: its stamp is of no more use.
  RemoveResumeStampFile(part);
  if (current_ + 1 < static_cast<int>(entries_.size())) {
    StartDownload(current_ + 1);
    return;
  }
  Complete();
}

void CDownload::Complete() {
  if (file_percent_.Take(100)) PostToOwner(WMU_FILE_PROGRESS, 100, 0, item_);
  if (total_percent_.Take(100)) PostToOwner(WMU_TOTAL_PROGRESS, 100);
  // The downloaded files start for the disk, so that the installation's flushes find little left.
  if (!entries_.empty()) platform::StartFlushOf(CPaths::GetInstance().GetUpdaterTempRoot());
  PostToOwner(WMU_TASK_COMPLETE, TASK_DOWNLOAD);
  EndThread();
}

int CDownload::ExitInstance() {
  // The abort comes first, since a transfer still running could be writing to the part files that
  // the tidying is about to judge.
  CInternet::GetInstance().Abort();
  // The parts of files that did not come whole stay for the next run of this release, which
  // resumes them; those that it could not resume go.
  TidyPartFiles(PartFolder());
  return 0;
}

}  // namespace brelvo
