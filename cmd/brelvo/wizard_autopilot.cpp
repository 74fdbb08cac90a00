/*
 * Clicks through the update wizard, its message dialogs and the restore dialog from a timer,
 * saving a picture of each stage to a folder. Each tick looks for a modal dialog first and turns
 * to the wizard sheet only when there is none. The object remembers the dialog or page it last
 * handled, so that later ticks do not press it again. It works only while a Qt event loop is
 * running.
 */
#include "cmd/brelvo/wizard_autopilot.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "updater/ui/banner_dialog.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/restore_dlg.h"
#include "updater/ui/wizard_page.h"
#include "updater/ui/wizard_page_check.h"
#include "updater/ui/wizard_page_finish.h"
#include "updater/ui/wizard_page_html_message.h"
#include "updater/ui/wizard_page_license.h"
#include "updater/ui/wizard_page_progress.h"
#include "updater/ui/wizard_page_select_update.h"
#include "updater/ui/wizard_page_welcome.h"

namespace brelvo::cmd {

namespace {

constexpr int kTickMs = 50;

CModeFullSheet* VisibleSheet() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* sheet = dynamic_cast<CModeFullSheet*>(w);
    if (sheet != nullptr && sheet->isVisible()) return sheet;
  }
  return nullptr;
}

// Pages are told apart by address; one that is not in the table gets the plain name "page".
QString PageName(const CModeFullSheet& sheet, const CModeFullPage* page) {
  const std::pair<const CModeFullPage*, const char*> names[] = {
      {sheet.WelcomePage(), "welcome"},     {sheet.CheckPage(), "check"},
      {sheet.HtmlMessagePage(), "html"},    {sheet.LicensePage(), "license"},
      {sheet.SelectUpdatePage(), "select"}, {sheet.DownloadPage(), "download"},
      {sheet.InstallPage(), "install"},     {sheet.FinishPage(), "finish"},
      {sheet.RollbackPage(), "rollback"},
  };
  for (const auto& [p, name] : names) {
    if (p == page) return QString::fromLatin1(name);
  }
  return QStringLiteral("page");
}

bool Usable(const QPushButton* b) { return b != nullptr && b->isVisible() && b->isEnabled(); }

}  // namespace

// The timer is a child of this object, so destroying the autopilot ends the ticks.
WizardAutopilot::WizardAutopilot(const QString& folder)
    : folder_(folder), timer_(new QTimer(this)) {
  QDir().mkpath(folder_);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_->start(kTickMs);
}

std::unique_ptr<WizardAutopilot> WizardAutopilot::FromEnvironment() {
  const char* folder = std::getenv("BRELVO_AUTOPILOT");
  if (folder == nullptr || *folder == '\0') return nullptr;
  return std::make_unique<WizardAutopilot>(QString::fromLocal8Bit(folder));
}

// The counter rises first and is padded to two digits: a first shot of the welcome page becomes
// "01-welcome.png", and the hundredth starts with "100".
void WizardAutopilot::Shoot(QWidget& widget, const QString& name) {
  ++shots_;
  widget.grab().save(
      QStringLiteral("%1/%2-%3.png").arg(folder_).arg(shots_, 2, 10, QLatin1Char('0')).arg(name));
}

void WizardAutopilot::Tick() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* restore = dynamic_cast<CRestoreDlg*>(modal)) {
      DriveRestore(*restore);
      return;
    }
    auto* dialog = dynamic_cast<CBannerDialog*>(modal);
    // Returning here also leaves the sheet behind an unknown or already answered dialog untouched.
    if (dialog == nullptr || modal == answered_) return;
    QPushButton* answer = dialog->Button(kIdYesButton);
    // Yes is preferred; OK serves the dialogs that have no Yes button.
    if (answer == nullptr) answer = dialog->Button(kIdOkButton);
    // Nothing is marked yet, so a button that is still disabled is tried again on the next tick.
    if (!Usable(answer)) return;
    answered_ = modal;
    Shoot(*modal, QStringLiteral("dialog"));
    answer->click();
    return;
  }
  CModeFullSheet* sheet = VisibleSheet();
  if (sheet == nullptr) return;
  CModeFullPage* page = sheet->ActivePage();
  // One press per page: the next page comes with the process's next task start.
  if (page == nullptr || page == pressed_page_) return;
  // Finish wins when it can be pressed, otherwise Next is tried. If neither is usable, as on a
  // page still at work, the page stays unmarked and is looked at again 50 ms later.
  QPushButton* button = Usable(sheet->FinishButton()) ? sheet->FinishButton() : sheet->NextButton();
  if (!Usable(button)) return;
  pressed_page_ = page;
  // Taken before the click, which may already change the page.
  Shoot(*sheet, PageName(*sheet, page));
  button->click();
}

// Works in stages spread over ticks: press restore, wait until the dialog is no longer restoring,
// take a picture of the result, then press close. The two remembered pointers tell which stage
// this dialog has reached.
void WizardAutopilot::DriveRestore(CRestoreDlg& dialog) {
  auto* restore = dialog.findChild<QPushButton*>(QStringLiteral("restore"));
  auto* close = dialog.findChild<QPushButton*>(QStringLiteral("close"));
  if (restoring_ != &dialog) {
    if (!Usable(restore)) return;
    restoring_ = &dialog;
    Shoot(dialog, QStringLiteral("restore"));
    // Queued: a refused restore shows its error box in a modal loop of its own, which must not
    // run inside this tick (the timer does not tick again until it returns).
    QMetaObject::invokeMethod(restore, &QPushButton::click, Qt::QueuedConnection);
    return;
  }
  // Also holds back while the restore queued by an earlier tick is running.
  if (dialog.IsRestoring() || !Usable(close)) return;
  if (restore_shot_ != &dialog) {
    restore_shot_ = &dialog;
    Shoot(dialog,
          dialog.IsDone() ? QStringLiteral("restore-done") : QStringLiteral("restore-failed"));
    return;  // Close on the next tick
  }
  QMetaObject::invokeMethod(close, &QPushButton::click, Qt::QueuedConnection);
}

}  // namespace brelvo::cmd
