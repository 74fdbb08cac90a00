/*
 * Runs the restore of an earlier release from a modal dialog. RunModal sees to it that the thread
 * can receive messages, then builds the dialog and calls DoModal. OnRestore checks the records and
 * starts the task, whose messages come back through OnWindowMessage and lead to OnComplete or back
 * to an idle dialog. restoring_ ties these steps together: while it is set the dialog refuses to
 * close and takes the task's completion and errors, and EndRestoring clears it together with the
 * task.
 */
#include "updater/ui/restore_dlg.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/message_thread.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/ui/button_row.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/pictures.h"
#include "updater/ui/prompt_dialogs.h"
#include "updater/ui/qt_pump.h"
#include "updater/ui/ui_text.h"
#include "updater/update/installed_sections.h"
#include "updater/update/restore_info.h"
#include "updater/update/restore_task.h"

namespace brelvo {
namespace {

// The application's temporary folder: the updater's temporary folder without its version.
std::string ApplicationTempFolder() {
  // The root ends in a separator, so two cuts are needed: the first takes off that separator, the
  // second the version folder.
  const std::string root = CPaths::GetInstance().GetUpdaterTempRoot();
  return CPaths::GetLeftOfLast(CPaths::GetLeftOfLast(root, "\\"), "\\");
}

// Most paths the error box of a failed restore lists; the rest are left out after "...".
constexpr std::size_t kListedPaths = 10;

// A message thread that does nothing but own the dialog's window.
class DialogThread : public MessageThread {
 protected:
  void OnMessage(const ThreadMessage&) override {}
};

}  // namespace

std::string CRestoreDlg::EarlierVersion() {
  const CFunctions& functions = CFunctions::GetInstance();
  const std::string installed = CSettings::GetInstance().GetAppVersion();
  const QString folder = QString::fromStdString(ApplicationTempFolder());
  std::string best;
  for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const std::string version = name.toStdString();
    if (version.empty() || version[0] == '.' || version == installed) continue;
    if (!QFileInfo(folder + "/" + name + "/" + Q(kFileRestoreInfo)).isFile()) continue;
    // Only releases below the installed one, and of those the highest.
    if (functions.CompareVersions(version, installed) != 2) continue;
    // CompareVersions gives 1 when its first argument is the higher and 2 when it is the lower.
    // With 1.2 installed and folders 1.0, 1.1.5 and 1.10, the last drops out and 1.1.5 beats 1.0
    // in whatever order they are listed.
    if (best.empty() || functions.CompareVersions(version, best) == 1) best = version;
  }
  return best.empty() ? "0.0.0.0" : best;
}

// Searches the disk again on each call, so the answer follows folders that come or go while the
// dialog is open.
std::string CRestoreDlg::EarlierFolder() {
  return ApplicationTempFolder() + "/" + EarlierVersion() + "/";
}

CRestoreDlg::CRestoreDlg(platform::RegistryStore& registry) : registry_(registry) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(DluX(239), DluY(131));
  setWindowIcon(LoadWindowIcon());
  setWindowTitle(Text(IDS_RESTORE_TITLE));
  const std::string app = CSettings::GetInstance().GetAppName();
  explanation_ = new QLabel(FormatId(IDS_RESTORE_EXPLANATION, {app, app, EarlierVersion()}), this);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->setWordWrap(true);
  explanation_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  explanation_->setGeometry(DluRect(7, 7, 225, 60));
  (new QLabel(Text(IDS_RESTORE_PROGRESS), this))->setGeometry(DluRect(7, 73, 225, 11));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setGeometry(DluRect(7, 90, 225, 14));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  restore_ = new QPushButton(Text(IDS_RESTORE_RESTORE), this);
  restore_->setObjectName(QStringLiteral("restore"));
  restore_->setGeometry(DluRect(124, 110, 50, 14));
  restore_->setDefault(true);
  close_ = new QPushButton(Text(IDS_RESTORE_CLOSE), this);
  close_->setObjectName(QStringLiteral("close"));
  close_->setGeometry(DluRect(182, 110, 50, 14));
  // The 8 and 7 agree with the places above: 182 - (124 + 50) is the gap between the buttons, 239
  // - (182 + 50) the right margin.
  FitButtonRow({restore_, close_}, DluX(8), DluX(7), RowAnchor::kRight);
  connect(restore_, &QPushButton::clicked, this, &CRestoreDlg::OnRestore);
  // done() does not pass through reject(), so it is the disabled button that keeps Close from
  // ending the dialog during a restore.
  connect(close_, &QPushButton::clicked, this, [this] { done(IDOK); });
}

// Drops the task while the dialog's other members still exist. The body stands here because the
// header only declares CRestore.
CRestoreDlg::~CRestoreDlg() { task_.reset(); }

int CRestoreDlg::DoModal() {
  if (!QFileInfo(Q(EarlierFolder() + std::string(kFileRestoreInfo))).isFile()) return IDCANCEL;
  // Leaving by Escape or the title bar gives QDialog's own result, which is turned into IDCANCEL
  // here.
  return exec() == IDOK ? IDOK : IDCANCEL;
}

int CRestoreDlg::RunModal(platform::RegistryStore& registry) {
  std::unique_ptr<DialogThread> pump;
  if (CurrentThreadTarget() == 0) {
    pump = std::make_unique<DialogThread>();
    if (!PumpOnQtEventLoop(*pump, [] {})) return IDCANCEL;
  }
  int result = IDCANCEL;
  {
    // The inner block destroys the dialog before the message thread is told to quit, since the
    // dialog is a window of that thread.
    CRestoreDlg dlg(registry);
    result = dlg.DoModal();
  }
  if (pump) {
    // The quit is handled while Qt events are processed, so events must go on running until the
    // thread has ended; then it can be destroyed.
    pump->PostQuit();
    QEventLoop loop;
    while (pump->IsRunning()) loop.processEvents(QEventLoop::AllEvents, 10);
  }
  return result;
}

void CRestoreDlg::OnRestore() {
  restoring_ = true;
  close_->setEnabled(false);
  restore_->setEnabled(false);
  // OnComplete takes a non-empty list as failure, so errors of an earlier try must not stay.
  errors_.clear();
  // The records are read whole before anything changes; a damaged one refuses the restore.
  const std::string info_path = EarlierFolder() + std::string(kFileRestoreInfo);
  const std::string sections_path = CInstalledSections::FilePath();
  CInstalledSections& sections = CInstalledSections::GetInstance();
  sections.Reset();
  std::string refused, why;
  // The sections file is read only if the restore information was whole, so one file at most is
  // refused, and an empty `refused` means that both were read.
  if (auto read = CRestoreInfo::GetInstance().Read(info_path); !read) {
    refused = info_path;
    why = read.error();
  } else if (auto listed = sections.Read(sections_path); !listed) {
    refused = sections_path;
    why = listed.error();
  }
  if (!refused.empty()) {
    CLog::GetInstance().WriteLine("CRestoreDlg::OnRestore -> " + refused +
                                  " cannot be read whole: " + why + "; nothing restored");
    // The dialog is put back to idle before the box opens, because the box runs its own event
    // loop.
    EndRestoring();
    restore_->setEnabled(true);
    ShowError(ERROR_FILECORRUPT, {ToNativePath(refused)}, why);
    return;
  }
  task_ = std::make_unique<CRestore>(registry_, EarlierVersion());
  if (!task_->Start()) {
    CLog::GetInstance().WriteLine("CRestoreDlg::OnRestore -> the restore task did not start");
    task_.reset();
    EndRestoring();
    restore_->setEnabled(true);
    return;
  }
  // The owner window is posted ahead of the start, so that the task knows it before it begins to
  // work.
  PostThreadMessage(task_->ThreadId(), WMU_SET_OWNER, static_cast<std::int64_t>(WindowId()));
  PostThreadMessage(task_->ThreadId(), WMU_THREAD_ACTION, THREAD_START);
}

void CRestoreDlg::OnWindowMessage(const ThreadMessage& m) {
  if (AnswerPrompt(m)) return;  // the restore closes the application first
  if (m.message == WMU_TOTAL_PROGRESS) {
    progress_->setValue(static_cast<int>(m.wparam));
  } else if (m.message == WMU_TASK_COMPLETE && restoring_) {
    OnComplete();
  } else if (m.message == WMU_ERROR && m.wparam == ERROR_CLOSEAPP && restoring_) {
    // The application stayed open: nothing was restored, and nothing is recorded as restored.
    EndRestoring();
    // This case has to stand before the general error case, which would merely store the code and
    // leave the dialog waiting.
    restore_->setEnabled(true);
  } else if (m.message == WMU_ERROR && restoring_) {
    // Shown in the error box: the path in the platform's form, as a user reads it.
    errors_.emplace_back(static_cast<int>(m.wparam), ToNativePath(m.Text()));
  }
}

void CRestoreDlg::OnComplete() {
  EndRestoring();
  if (!errors_.empty()) {
    // The task rolled back what it changed: the later release and its version stay.
    restore_->setEnabled(true);
    // Restore is enabled again before the box, so a new try is possible as soon as the box closes.
    ShowErrors();
    return;
  }
  // The task committed the earlier release and its version before it completed.
  progress_->setValue(100);
  restore_->setEnabled(false);
  done_ = true;
}

// Needs at least one error. A box has one title, so the paths of the first error's code alone are
// listed: copy A, write B, copy C gives A and C.
void CRestoreDlg::ShowErrors() const {
  const int code = errors_.front().first;
  std::vector<std::string> paths;
  for (const auto& [c, path] : errors_) {
    if (c == code) paths.push_back(path);
  }
  ShowError(code, paths, "");
}

void CRestoreDlg::ShowError(int code, const std::vector<std::string>& paths,
                            const std::string& why) const {
  struct Texts {
    int code, title, explanation, more;
  };
  static constexpr Texts kTexts[] = {
      {ERROR_COPYFILE, IDS_ERROR_COPYFILE_TITLE, IDS_ERROR_COPYFILE_EXPLANATION,
       IDS_ERROR_COPYFILE_MORE},
      {ERROR_FILECORRUPT, IDS_ERROR_FILECORRUPT_TITLE, IDS_ERROR_FILECORRUPT_EXPLANATION,
       IDS_ERROR_FILECORRUPT_MORE},
      {ERROR_WRITEFILE, IDS_ERROR_WRITEFILE_TITLE, IDS_ERROR_WRITEFILE_EXPLANATION,
       IDS_ERROR_WRITEFILE_MORE},
  };
  // A code without a row of its own is shown with the texts of the copy error.
  Texts texts = kTexts[0];
  for (const Texts& t : kTexts) {
    if (t.code == code) texts = t;
  }
  const CLanguage& language = CLanguage::GetInstance();
  // The more-information texts that hold "%s" name the application.
  std::string more =
      FormatText(language.GetText(texts.more), {CSettings::GetInstance().GetAppName()});
  if (!why.empty()) more += "\n\n" + why;
  more += "\n";
  // Twelve paths give ten lines and then "..."; exactly ten give no dots.
  for (std::size_t i = 0; i < paths.size() && i < kListedPaths; ++i) more += "\n" + paths[i];
  if (paths.size() > kListedPaths) more += "\n...";
  CErrorDlg box(language.GetText(texts.title), language.GetText(IDS_ERROR_TITLE),
                FormatText(language.GetText(texts.explanation),
                           {CPaths::GetFileName(paths.empty() ? "" : paths.front())}),
                more, language.GetText(IDS_GENERAL_OK), language.GetText(IDS_ERROR_MORE));
  box.DoModal();
}

// Leaves the Restore button alone: after a failure the callers enable it, after a success it stays
// off.
void CRestoreDlg::EndRestoring() {
  task_.reset();  // it has ended, or ends now
  close_->setEnabled(true);
  restoring_ = false;
}

// Escape and the title bar's close button both come through here, so this one test covers them.
void CRestoreDlg::reject() {
  if (restoring_) return;  // no closing while the restore runs
  QDialog::reject();
}

}  // namespace brelvo
