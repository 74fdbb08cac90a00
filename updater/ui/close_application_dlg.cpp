/*
 * Asks an application's processes to close, counts down while it waits, and ends them by force
 * when the count runs out or the button is clicked. The constructor lays the dialog out and
 * connects the timer; showEvent starts the timer and sends the request, OnTick polls for the
 * application, and EndNow does the forced ending. Both OnTick and EndNow finish with IDOK, and
 * both kinds of request are recorded in CRunState as having closed the application.
 */
#include "updater/ui/close_application_dlg.h"

#include "platform/process_table.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/run_state.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

namespace {

// Executables here carry no icon resource to extract, so the updater's own icon stands for the
// application, as it does for a missing executable.
QIcon ApplicationIcon(const std::string&) {
  InitWizardResources();
  return QIcon(kApplicationIcon);
}

}  // namespace

CCloseApplicationDlg::CCloseApplicationDlg(const std::string& app_name, const std::string& app_path)
    : CBannerDialog(200, 126, kCloseApplicationBanner, 200, 149, 180, 39, true),
      app_name_(app_name.empty() ? Text(IDS_CLOSEAPPLICATION_APPLICATION).toStdString() : app_name),
      app_path_(app_path) {
  // No system menu, so no close box; Escape still cancels.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  icon_ = new CTransparentIcon(this);
  icon_->SetSize(40, 40);
  icon_->SetTransparentColor(Qt::black);
  icon_->SetIcon(ApplicationIcon(app_path_));

  const QString title = FormatId(IDS_CLOSEAPPLICATION_TITLE, {app_name_});
  setWindowTitle(title);
  SetTitle(title);
  progress_ = new QProgressBar(this);
  progress_->setGeometry(DluRect(10, 86, 180, 14));
  progress_->setTextVisible(false);
  progress_->setRange(0, kSeconds);
  progress_->setValue(0);
  // Result 0 leaves the click to EndNow, which has to end the processes before it closes the
  // dialog.
  QPushButton* end_now =
      AddButton(kIdEndNowButton, Text(IDS_CLOSEAPPLICATION_ENDNOW), 84, 105, true, 0);
  connect(end_now, &QPushButton::clicked, this, [this] { EndNow(); });
  AddButton(kIdCloseCancelButton, Text(IDS_GENERAL_CANCEL), 140, 105, false, IDCANCEL);
  FitButtons({kIdEndNowButton, kIdCloseCancelButton}, RowAnchor::kRight);
  // The text has to be in place before FitExplanation measures it, and everything below is stacked
  // from that height.
  ShowCountdown();

  QRect text = FitExplanation();
  // QRect::bottom is the last row inside the rectangle, hence the + 1: a text ending at row 120
  // puts the bar at 120 + 1 + 13 = 134.
  progress_->setGeometry(progress_->x(), text.bottom() + 1 + kDialogGap, progress_->width(),
                         Button(kIdEndNowButton)->height());
  const int buttons_top = progress_->geometry().bottom() + 1 + kDialogGap;
  for (int id : {kIdEndNowButton, kIdCloseCancelButton}) {
    Button(id)->move(Button(id)->x(), buttons_top);
  }
  SetClientHeight(Button(kIdEndNowButton)->geometry().bottom() + 1 + kDialogGap);
  icon_->setGeometry(width() - 55, 9, 40, 40);

  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { OnTick(); });
}

void CCloseApplicationDlg::ShowCountdown() {
  explanation_->SetText(FormatId(IDS_CLOSEAPPLICATION_EXPLANATION,
                                 {app_name_, std::to_string(seconds_left_), app_name_}));
}

void CCloseApplicationDlg::showEvent(QShowEvent* event) {
  CBannerDialog::showEvent(event);
  // A second show must neither restart the timer nor send the request again.
  if (started_) return;
  started_ = true;
  timer_.start(tick_);
  if (platform::IsProcessRunningAt(app_path_)) {
    CRunState::GetInstance().SetApplicationClosed(true);
    platform::EndProcessesByPath(app_path_, platform::EndMode::kPolite);
  }
}

void CCloseApplicationDlg::OnTick() {
  // Looking first means that an application that has gone ends the dialog without using up a
  // second.
  if (!platform::IsProcessRunningAt(app_path_)) {
    timer_.stop();
    done(IDOK);
    return;
  }
  --seconds_left_;
  // The 60th tick lands here before the text and the bar are updated, so they stop at 1 second and
  // at 59.
  if (seconds_left_ <= 0) {
    timer_.stop();
    EndNow();
    return;
  }
  ShowCountdown();
  progress_->setValue(progress_->value() + 1);
}

void CCloseApplicationDlg::EndNow() {
  // A click arrives while the timer still runs; a later tick must not act on a dialog that has
  // ended.
  timer_.stop();
  CRunState::GetInstance().SetApplicationClosed(true);
  int ended = platform::EndProcessesByPath(app_path_, platform::EndMode::kForce);
  CLog::GetInstance().WriteFormat("CCloseApplicationDlg::OnEndNow -> {} process(es) ended", ended);
  done(IDOK);
}

}  // namespace brelvo
