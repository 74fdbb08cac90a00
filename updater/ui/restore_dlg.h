// The restore dialog of "-restore": puts the application back to the release installed before
// the last update, from the restore information that update left, with a progress bar.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <utility>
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
// that the task asks for. Restore reads the restore information and the installed-sections file
// whole first: one that cannot be read whole refuses the restore before anything changes, with
// the "File is corrupt" box naming the file and the reason in its more-information part. The task
// commits the restore itself (restore_task.h); one that failed leaves the later release and its
// version in place: the error box of the first error names its file (the more-information part
// lists them all) and Restore can be pressed again.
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
  // Whether the dialog shows the restore done: the earlier release and its version are on the
  // disk, only Close works.
  bool IsDone() const { return done_; }
  void OnWindowMessage(const ThreadMessage& message) override;
  void reject() override;

 private:
  void OnRestore();
  void OnComplete();
  // Shows the error box of `code` for `paths` (the first named, all listed).
  void ShowError(int code, const std::vector<std::string>& paths, const std::string& why) const;
  void ShowErrors() const;
  void EndRestoring();

  QLabel* explanation_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* close_ = nullptr;
  platform::RegistryStore& registry_;
  std::unique_ptr<CRestore> task_;
  bool restoring_ = false;
  bool done_ = false;
  // The errors the running restore reported: code and the path it names, in order.
  std::vector<std::pair<int, std::string>> errors_;
};

}  // namespace brelvo
