// CCheckVersion: the task of TASK_CHECKVERSION. Fetches the update description (by way of the
// update-selector plug-in and selector files), the self-update description, and decides whether
// a new version is available.
#pragma once

#include <string>

#include "updater/update/task_thread.h"
#include "updater/update/update_selector.h"

namespace brelvo {

// Answers its owner with WMU_TASK_COMPLETE TASK_CHECKVERSION (a new version) or WMU_ERROR:
// ERROR_NOCONNECTION, ERROR_SERVER (a transfer failed or could not start; text "updatefile.xml"
// after a failed transfer), ERROR_FILECORRUPT (text "updatefile.xml": the description can't be
// read, or the selector chain loops or is longer than CUpdateSelectorChain allows) or
// ERROR_NONEWVERSION.
//
// The update-selector plug-in is loaded only when its SHA-256 digest equals [UPDATEINFO]
// UPDATESELECTORSHA256; a plug-in of another digest, or one without a configured digest, is
// never loaded and gives the empty location (whose transfer fails with ERROR_SERVER). Its
// export is `const char* SelectUpdate(void)`, a UTF-8 text (or null) that the task copies at
// once and never frees.
class CCheckVersion : public CTaskThread {
 public:
  ~CCheckVersion() override;

 protected:
  bool InitInstance() override;
  void OnStart() override;
  void OnTaskMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  void CheckVersion();
  void RunSelectorPlugin();
  bool Download(const std::string& source, const char* file);
  void TransferFailed();
  void Finish(int error);

  bool plugin_pending_ = false;
  bool description_read_ = false;
  bool self_update_pending_ = false;
  // The locations the description was fetched from in this check.
  CUpdateSelectorChain selector_chain_{""};
};

// The local path of one of the task's files in the updater's temporary folder.
std::string CheckVersionFile(const char* name);

}  // namespace brelvo
