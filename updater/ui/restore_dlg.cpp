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
    if (best.empty() || functions.CompareVersions(version, best) == 1) best = version;
  }
  return best.empty() ? "0.0.0.0" : best;
}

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
  FitButtonRow({restore_, close_}, DluX(8), DluX(7), RowAnchor::kRight);
  connect(restore_, &QPushButton::clicked, this, &CRestoreDlg::OnRestore);
  connect(close_, &QPushButton::clicked, this, [this] { done(IDOK); });
}

CRestoreDlg::~CRestoreDlg() { task_.reset(); }

int CRestoreDlg::DoModal() {
  if (!QFileInfo(Q(EarlierFolder() + std::string(kFileRestoreInfo))).isFile()) return IDCANCEL;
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
    CRestoreDlg dlg(registry);
    result = dlg.DoModal();
  }
  if (pump) {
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
  not_restored_.clear();
  CRestoreInfo::GetInstance().Read(EarlierFolder() + std::string(kFileRestoreInfo));
  task_ = std::make_unique<CRestore>(registry_);
  if (!task_->Start()) {
    CLog::GetInstance().WriteLine("CRestoreDlg::OnRestore -> the restore task did not start");
    task_.reset();
    EndRestoring();
    restore_->setEnabled(true);
    return;
  }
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
    restore_->setEnabled(true);
  } else if (m.message == WMU_ERROR && m.wparam == ERROR_COPYFILE && restoring_) {
    // Shown in the error box: the path in the platform's form, as a user reads it.
    not_restored_.push_back(ToNativePath(m.Text()));
  }
}

void CRestoreDlg::OnComplete() {
  if (!not_restored_.empty()) {
    EndRestoring();
    restore_->setEnabled(true);
    ShowNotRestored();
    return;
  }
  const CSettings& settings = CSettings::GetInstance();
  const std::string earlier = EarlierVersion();
  if (!QFileInfo(Q(settings.GetAppVersion())).isFile()) {
    if (std::error_code ec = WriteProfileString(CRunState::GetInstance().GetSettingsFile(),
                                                "APPLICATION", "version", earlier)) {
      CLog::GetInstance().WriteLine("CRestoreDlg -> the version " + earlier +
                                    " was not written to the settings file: " + ec.message());
    }
  }
  const CRestoreInfo& info = CRestoreInfo::GetInstance();
  CInstalledSections& sections = CInstalledSections::GetInstance();
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    sections.SetVersion(info.GetSection(i).name, info.GetSection(i).version);
  }
  sections.Write(CInstalledSections::FilePath());
  progress_->setValue(100);
  EndRestoring();
  restore_->setEnabled(false);
}

void CRestoreDlg::ShowNotRestored() const {
  const CLanguage& language = CLanguage::GetInstance();
  std::string more = language.GetText(IDS_ERROR_COPYFILE_MORE) + "\n";
  for (std::size_t i = 0; i < not_restored_.size() && i < kListedPaths; ++i) {
    more += "\n" + not_restored_[i];
  }
  if (not_restored_.size() > kListedPaths) more += "\n...";
  CErrorDlg box(language.GetText(IDS_ERROR_COPYFILE_TITLE), language.GetText(IDS_ERROR_TITLE),
                FormatText(language.GetText(IDS_ERROR_COPYFILE_EXPLANATION),
                           {CPaths::GetFileName(not_restored_.front())}),
                more, language.GetText(IDS_GENERAL_OK), language.GetText(IDS_ERROR_MORE));
  box.DoModal();
}

void CRestoreDlg::EndRestoring() {
  close_->setEnabled(true);
  restoring_ = false;
}

void CRestoreDlg::reject() {
  if (restoring_) return;  // no closing while the restore runs
  QDialog::reject();
}

}  // namespace brelvo
