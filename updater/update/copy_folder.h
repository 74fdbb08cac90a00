// The folder copy worker: copies a folder tree for a task, one file after the other, and reports
// the folder's progress to it.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "updater/update/file_copier.h"
#include "updater/update/task_thread.h"

namespace brelvo {

// Use: make it, SetOwner (or post WMU_SET_OWNER), Start, then StartFolderCopy from the owner's
// thread. Left out of the copy: names beginning with ".", files whose extension the update
// description excludes from rollback (CUpdateInfo::IsRollbackExcluded), and the running updater's
// own file. Symbolic links are copied as links and never entered.
//
// It posts to its owner WMU_WORKER_PROGRESS (units, weight of the folder) when the folder's
// units change, counted by completed files of all files below the source (the left-out ones
// count too, so the units can end below the weight), then WMU_WORKER_COMPLETE (0, 0) and ends
// its own loop. A file that cannot be started (WMU_ERROR 4, 5 or 11) is reported and the copy
// stops there, waiting for its owner to end it; a file whose bytes fail to copy is reported
// (WMU_ERROR 5) and the copy goes on with the next one. A folder of the source that cannot be
// listed stops the copy before its first file (WMU_ERROR 5). Between two files the loop takes its
// messages, so a WM_QUIT from the owner ends the copy after the current file.
class CCopyFolder : public COwnedThread {
 public:
  ~CCopyFolder() override;

  struct Pair {
    std::string source;
    std::string destination;
    bool symlink = false;
  };

  // Lists the files to copy (on the calling thread, the owner's) and starts the copy, each file
  // as `kind` says (file_copier.h). Every file is replaced as a whole (file_copier.h). Files for
  // which `leave_out` says so are left out too (asked on the calling thread, before this returns).
  void StartFolderCopy(const std::string& source, const std::string& destination,
                       bool keep_existing, CopyKind kind = CopyKind::kInstall,
                       const CopyLeaveOut& leave_out = {});

  // The listed pairs, in copy order (valid after StartFolderCopy).
  const std::vector<Pair>& Pairs() const { return pairs_; }

 protected:
  void OnThreadMessage(const ThreadMessage& message) override;

 private:
  void BuildFileList(const std::string& source, const std::string& destination,
                     const CopyLeaveOut& leave_out);
  void StartNextFile();
  void CopySymbolicLink(const Pair& pair);
  void ReportProgress();
  void OnError(std::int64_t wparam, std::int64_t lparam);

  FileCopier copier_;
  std::vector<Pair> pairs_;
  bool keep_existing_ = false;
  CopyKind kind_ = CopyKind::kInstall;
  int index_ = -1;
  int weight_ = 0;
  int last_units_ = 0;
  int file_total_ = 0;           // files below the source, the left-out ones too
  std::int64_t total_size_ = 0;  // bytes of the regular files below the source
  int completed_ = 0;
  platform::FileInfo updater_;  // the running updater's own file
  std::string unlisted_;        // why a folder of the source could not be listed
};

}  // namespace brelvo
