// The restore dialog of "-restore": puts the application back to the release installed before
// the last update, from the restore information that update left, with a progress bar.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "updater/core/message_queue.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace brelvo {

class CRestore;

// The dialog receives the restore task's messages as a window of the message thread that makes
// it (RunModal provides one when the caller has none), and shows the close-application dialog
// that the task asks for. A restore that could not put every file
// back records nothing as restored: the error box names the files, the configured version stays
// (so its restore information and backups stay the earlier release's) and Restore can be pressed
// again.
class CRestoreDlg : public QDialog, public MessageWindow {
  Q_OBJECT

 public:
  // The restore puts registry values back in `registry` (not owned).
  explicit CRestoreDlg(platform::RegistryStore& registry);
  ~CRestoreDlg() override;

  // The release to restore: of the folders beside the configured version's temporary folder,
  // those that hold restore information, the one with the highest version below the installed
  // [APPLICATION] VERSION (CompareVersions); "0.0.0.0" when there is none.
  static std::string EarlierVersion();
  // The folder of that release (with a trailing separator).
  static std::string EarlierFolder();

  // IDCANCEL at once when there is no restore information; else runs the dialog modally.
  int DoModal();

  // Shows the dialog modally on the calling (GUI) thread, pumping a message thread of its own
  // when the caller runs none.
  static int RunModal(platform::RegistryStore& registry);

  bool IsRestoring() const { return restoring_; }
  void OnWindowMessage(const ThreadMessage& message) override;
  void reject() override;

 private:
  void OnRestore();
  void OnComplete();
  void ShowNotRestored() const;
  void EndRestoring();

  QLabel* explanation_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* close_ = nullptr;
  platform::RegistryStore& registry_;
  std::unique_ptr<CRestore> task_;
  bool restoring_ = false;
  std::vector<std::string> not_restored_;  // paths the running restore could not put back
};

}  // namespace brelvo
