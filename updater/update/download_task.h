// CDownload: the task of TASK_DOWNLOAD. Lists the download actions of the FILE records that need
// an update, checks that the server has each file and that they fit on the disk, and downloads
// them one after the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/update/task_thread.h"

namespace brelvo {

// One file to download.
struct DownloadEntry {
  std::string name;         // the FILE's name
  std::string source;       // the location chosen (credentials put in: never log or show it)
  std::string shown;        // the same for the log
  std::string destination;  // where it is saved
};

// Messages to the owner: WMU_FILE_PROGRESS (percent; text: the file's name),
// WMU_TOTAL_PROGRESS, WMU_TASK_COMPLETE TASK_DOWNLOAD, WMU_ERROR: ERROR_FILENOTFOUND (text: the
// FILE's name) when no location of a download action is on the server, ERROR_NODISKSPACE
// (lParam: the bytes needed) unless the volume of %ostemproot% has more free bytes than all the
// files together, ERROR_COPYFILE (text: the file's name) when a transfer can't start (the task
// then waits) or fails (the task ends). Totals are 64-bit and the list has no fixed size.
//
// Each file is received into its part file in the updater's temporary folder (PartFilePath; its
// resume stamp beside it, unless the file came whole at once) and put in the destination's place
// only once it is whole, so a cancel or a failed transfer never leaves a partial file in the place
// of the real one; its stamp goes then too. When the task ends, the parts of files that did not
// come whole (a failed or cancelled transfer, a kill) stay with their stamps, and the next run of
// the same release resumes them; those that no run could resume go (TidyPartFiles), among them a
// part whose resume the server did not take up (its stamp went before the whole file came).
// The free bytes of the volume that holds `path`; -1 when the query fails.
using FreeSpaceQuery = std::int64_t (*)(const std::string& path);
std::int64_t QueryFreeSpace(const std::string& path);

class CDownload : public CTaskThread {
 public:
  // `free_space` tells the free bytes of the volume of %ostemproot%.
  explicit CDownload(FreeSpaceQuery free_space = &QueryFreeSpace) : free_space_(free_space) {}
  ~CDownload() override;

 protected:
  bool InitInstance() override;
  void OnStart() override;
  void OnTaskMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  bool InitDownloads();
  void StartDownload(int index);
  void EntryComplete();
  void Complete();

  FreeSpaceQuery free_space_;
  std::vector<DownloadEntry> entries_;
  int current_ = -1;
  std::int64_t total_bytes_ = 0;
  std::int64_t total_weight_ = 0;
  std::int64_t done_weight_ = 0;
  std::int64_t worker_units_ = 0;
  bool failed_ = false;  // the current transfer reported an error
  std::string item_;     // the current item's text
  PercentChange file_percent_;
  PercentChange total_percent_;
};

}  // namespace brelvo
