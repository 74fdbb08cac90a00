// A driver of the full mode's wizard and of the restore dialog for runs nobody watches
// (whole-program tests, headless runs of the release chain): it presses each page's Next or Finish
// once that button is enabled, answers every message dialog with its first answer (Yes, else OK),
// presses the restore dialog's Restore once and its Close once the restore has ended, and saves a
// picture of each page and dialog just before it acts ("restore-done" for a restore dialog that
// shows the restore done, a tick before Close is pressed). Only runs that name a folder in
// BRELVO_AUTOPILOT get one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QTimer;

namespace brelvo {
class CRestoreDlg;
}  // namespace brelvo

namespace brelvo::cmd {

class WizardAutopilot : public QObject {
 public:
  // Pictures go to `folder` as "NN-<page>.png", numbered in the order they were taken.
  explicit WizardAutopilot(const QString& folder);

  // The autopilot of this run when BRELVO_AUTOPILOT names a folder; null otherwise. Make it on
  // the GUI thread that pumps the update process.
  static std::unique_ptr<WizardAutopilot> FromEnvironment();

 private:
  void Tick();
  void DriveRestore(CRestoreDlg& dialog);
  void Shoot(QWidget& widget, const QString& name);

  QString folder_;
  QTimer* timer_;
  int shots_ = 0;
  QPointer<QWidget> answered_;      // the dialog answered last
  QPointer<QWidget> pressed_page_;  // the page whose button was pressed last
  QPointer<QWidget> restoring_;     // the restore dialog whose Restore was pressed
  QPointer<QWidget> restore_shot_;  // the restore dialog whose end was pictured
};

}  // namespace brelvo::cmd
