#include <filesystem>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/text_helpers.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/copy_worker.h"
#include "updater/update/file_actions.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/install_space.h"
#include "updater/update/install_steps.h"
#include "updater/update/parallel_for.h"
#include "updater/update/progress_weights.h"
#include "updater/update/restore_journal.h"
#include "updater/update/unzipper.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Which answer the step waits for.
constexpr int kNoQuestion = 0;
constexpr int kRegisterWarning = -1;

// The location a copy, delete, run, unzip, setfileattr or register action works on.
std::string ActionLocation(const CAction& action) {
  if (auto* a = action.As<CFileActionCopy>()) return a->GetNewLocation();
  if (auto* a = action.As<CFileActionDelete>()) return a->GetLocation();
  if (auto* a = action.As<CFileActionRun>()) return a->GetLocation();
  if (auto* a = action.As<CFileActionUnzip>()) return a->GetDestination();
  if (auto* a = action.As<CFileActionSetFileAttr>()) return a->GetLocation();
  if (auto* a = action.As<CFileActionRegister>()) return a->GetLocation();
  return "";
}

// Whether the file lies in the updater's own temporary folder `root` (its downloads; a full
// path), where nothing but the updater writes: such a file can be installed as a link instead of
// a copy.
bool InUpdaterTemp(const std::string& path, const std::string& root) {
  return !root.empty() && CPaths::GetFullPath(path).starts_with(root);
}

bool SamePath(const std::string& a, const std::string& b) {
  return !a.empty() && CPaths::GetFullPath(a) == CPaths::GetFullPath(b);
}

// Whether the source of a copy fails a digest that the description gives for it: its own
// digest, or the FILE's when the copy installs the FILE's location.
bool SourceIsCorrupt(const CFileActionCopy& copy, const CFileData& file) {
  if (!copy.SourceMatchesDigest()) return true;
  if (file.GetCheckType() != kCheckHash || file.GetHash().empty() ||
      !SamePath(copy.GetNewLocation(), file.GetLocation())) {
    return false;
  }
  std::string have = CFunctions::GetInstance().GetFileHash(copy.GetOldLocation());
  return !have.empty() && LowerCaseCopy(have) != LowerCaseCopy(file.GetHash());
}

}  // namespace

CInstallFiles::CInstallFiles()
    : temp_root_(CPaths::GetFullPath(CPaths::GetInstance().GetUpdaterTempRoot())),
      copy_workers_(ThreadId()) {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  weights_.resize(static_cast<size_t>(info.GetFileCount()));
  for (int f = 0; f < info.GetFileCount(); ++f) {
    const CFileData& file = info.GetFile(f);
    if (!file.GetNeedsUpdate()) continue;
    for (int a = 0; a < file.GetActionCount(); ++a) {
      const Weights w{ActionWeight(file.GetAction(a)), BackupWeight(file.GetAction(a))};
      weights_[f].push_back(w);
      progress_.total += w.action + w.backup;
    }
  }
}

std::int64_t CInstallFiles::ActionWeight(const CAction& action) const {
  const std::string& type = action.GetType();
  if (auto* copy = action.As<CFileActionCopy>()) {
    return ActionProgressWeight(type, {copy->GetOldLocation()});
  }
  if (auto* unzip = action.As<CFileActionUnzip>()) {
    return ActionProgressWeight(type, {unzip->GetLocation()});
  }
  return ActionProgressWeight(type, {});
}

std::int64_t CInstallFiles::BackupWeight(const CAction& action) const {
  if (!CUpdateInfo::GetInstance().GetEnableRollback()) return 0;
  if (action.As<CFileActionRegister>()) return 1;
  if (action.As<CFileActionCopy>() || action.As<CFileActionDelete>() ||
      action.As<CFileActionUnzip>() || action.As<CFileActionSetFileAttr>()) {
    return PathProgressWeight(ActionLocation(action));
  }
  return 0;
}

const CAction& CInstallFiles::CurrentAction() const {
  return CUpdateInfo::GetInstance().GetFile(file_).GetAction(action_);
}

void CInstallFiles::OnThreadMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_INSTALL_STEP_START:
      file_ = -1;
      failed_ = false;
      if (auto shortage = FindSpaceShortage()) {
        CLog::GetInstance().WriteFormat(
            "CInstallFiles: not enough disk space for the installation on the file system of {}: "
            "{} bytes needed, {} free",
            shortage->folder, shortage->needed, shortage->available);
        failed_ = true;
        PostToOwner(WMU_ERROR, ERROR_NODISKSPACE,
                    static_cast<std::int64_t>(std::min<std::uint64_t>(
                        shortage->needed, std::numeric_limits<std::int64_t>::max())));
        break;
      }
      NextFile();
      break;
    case WMU_NEXT_ACTION:
      NextAction();
      break;
    case WMU_WORKER_PROGRESS:
    case WMU_BACKUP_PROGRESS:
      if (failed_) break;
      progress_.done += m.wparam - progress_.units;
      progress_.units = m.wparam;
      Report();
      break;
    case WMU_WORKER_COMPLETE:
      if (failed_ || !copying_) break;
      copying_ = false;
      // Readies what waits for this copy (the self-update copier's run at close).
      if (auto* copy =
              CUpdateInfo::GetInstance().GetFile(file_).GetAction(action_).As<CFileActionCopy>()) {
        copy->MarkSucceeded();
      }
      progress_.done += progress_.weight - progress_.units;
      progress_.units = progress_.weight;
      Report();
      Post(WMU_NEXT_ACTION);
      break;
    case WMU_BACKUP_COMPLETE:
      if (failed_) break;
      if (m.wparam != 0) {
        // No backup: the action must not change what it would have guarded.
        Fail(static_cast<int>(m.wparam));
        break;
      }
      progress_.done += backup_weight_ - progress_.units;
      progress_.units = backup_weight_;
      PerformAfterBackup();
      break;
    case WMU_ERROR:
      if (failed_) break;
      Fail(static_cast<int>(m.wparam));
      break;
    case WMU_QUESTION_ANSWER:
      if (m.wparam != awaiting_ || awaiting_ == kNoQuestion) break;
      awaiting_ = kNoQuestion;
      if (m.wparam == QUESTION_DELETEFILE) {
        if (m.lparam == ANSWER_YES) {
          Delete(ActionLocation(CurrentAction()));
        } else {
          FinishAction();
        }
      } else if (m.wparam == QUESTION_REGISTERFILE) {
        if (m.lparam != ANSWER_YES) {
          FinishAction();
        } else if (RegisterLibrary(ActionLocation(CurrentAction()))) {
          FinishAction();
        } else {
          awaiting_ = kRegisterWarning;
          PostToOwner(WMU_REGISTER_WARNING);
        }
      }
      break;
    case WMU_REGISTER_WARNING_ANSWER:
      if (awaiting_ != kRegisterWarning) break;
      awaiting_ = kNoQuestion;
      FinishAction();
      break;
    default:
      break;
  }
}

void CInstallFiles::NextFile() {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  for (;;) {
    ++file_;
    if (file_ >= info.GetFileCount()) {
      PostToOwner(WMU_INSTALL_STEP_COMPLETE, 0);
      return;
    }
    if (info.GetFile(file_).GetNeedsUpdate()) break;
  }
  progress_.units = 0;
  action_ = -1;
  NextAction();
}

void CInstallFiles::NextAction() {
  ++action_;
  if (action_ >= CUpdateInfo::GetInstance().GetFile(file_).GetActionCount()) {
    NextFile();
    return;
  }
  PerformAction();
}

void CInstallFiles::PerformAction() {
  const CAction& action = CurrentAction();
  const std::string& type = action.GetType();
  CLog::GetInstance().WriteLine("CInstallFiles::PerformAction => " + type);
  progress_.units = 0;
  checked_source_.reset();
  bool rollback = CUpdateInfo::GetInstance().GetEnableRollback();
  // An attribute change is backed up too: its file stays in place, and the rollback puts the
  // earlier mode back with the bytes.
  bool backed = type == kActionCopy || type == kActionDelete || type == kActionUnzip ||
                type == kActionRegister || type == kActionSetFileAttr;
  if (backed && rollback) {
    BackUpAction(action);
  } else if (backed) {
    PerformAfterBackup();
  } else if (type == kActionRun) {
    PerformActionRun(action);
  } else {
    Post(WMU_NEXT_ACTION);
  }
}

void CInstallFiles::BackUpAction(const CAction& action) {
  const CFileData& file = CUpdateInfo::GetInstance().GetFile(file_);
  progress_.text = FormatActionText(IDS_ACTION_BACKUP, file.GetName());
  backup_weight_ = weights_[file_][action_].backup;
  progress_.weight = backup_weight_;
  Report();
  std::string location = ActionLocation(action);
  if (const auto* copy = action.As<CFileActionCopy>()) {
    if (int error = BackUpCopiesAhead()) {
      Fail(error);
      return;
    }
    // The source's digest is checked for the copy that follows (with the run's, or now).
    auto ahead = checked_ahead_.find({file_, action_});
    checked_source_ = ahead != checked_ahead_.end() ? ahead->second : SourceIsCorrupt(*copy, file);
    if (ahead != checked_ahead_.end()) checked_ahead_.erase(ahead);
    Post(WMU_BACKUP_COMPLETE);
  } else if (action.As<CFileActionUnzip>()) {
    Backup().BackUpFolder(location);
  } else if (action.As<CFileActionDelete>()) {
    if (CFunctions::GetInstance().IsFolder(location)) {
      Backup().BackUpFolder(location);
    } else {
      Backup().BackUpFiles(location);
    }
  } else if (action.As<CFileActionSetFileAttr>()) {
    Backup().BackUpFiles(location);
  } else {
    Backup().BackUpRegistration(location);
  }
}

std::vector<std::pair<int, int>> CInstallFiles::CopyRun() const {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  std::vector<std::pair<int, int>> run;
  std::set<std::string> written;
  int f = file_;
  int a = action_;
  while (static_cast<int>(run.size()) < kBackupGroupFiles) {
    const CAction& action = info.GetFile(f).GetAction(a);
    if (const auto* copy = action.As<CFileActionCopy>()) {
      // A copy that reads what an earlier one of the run writes must wait for it.
      if (written.contains(CPaths::GetFullPath(copy->GetOldLocation()))) break;
      written.insert(CPaths::GetFullPath(copy->GetNewLocation()));
      run.emplace_back(f, a);
    } else if (action.GetType() != kActionDownload) {
      break;  // this action may change what later ones back up or read
    }
    // The next action of a FILE that needs an update.
    ++a;
    while (a >= info.GetFile(f).GetActionCount()) {
      do {
        if (++f >= info.GetFileCount()) return run;
      } while (!info.GetFile(f).GetNeedsUpdate());
      a = 0;
    }
  }
  return run;
}

int CInstallFiles::BackUpCopiesAhead() {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  // Backed up with an earlier copy of the run (or an earlier action on the same file).
  if (CRestoreJournal::GetInstance().HasEntryFor(ActionLocation(CurrentAction()))) return 0;
  const std::vector<std::pair<int, int>> run = CopyRun();
  // The sources' digests are read a few files at a time, as the version check reads them.
  std::vector<char> corrupt(run.size());
  ParallelFor(run.size(), DigestThreads(), [&](size_t i) {
    const CFileData& file = info.GetFile(run[i].first);
    corrupt[i] = SourceIsCorrupt(*file.GetAction(run[i].second).As<CFileActionCopy>(), file);
  });
  for (size_t i = 0; i < run.size(); ++i) checked_ahead_[run[i]] = corrupt[i] != 0;
  std::int64_t copied = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    const auto* copy = info.GetFile(run[i].first).GetAction(run[i].second).As<CFileActionCopy>();
    int error = BackUpFileNow(copy->GetNewLocation(), &copied);
    // A later file's failed copy is reported when its own turn comes, after the ones before it.
    // A journal line that was not written is not left to that turn (its entry is in the journal
    // already, so its turn would not back it up again): the flush before the first change fails
    // on it (SyncInstallJournal), and nothing is replaced.
    if (error != 0) return i == 0 ? error : 0;
    if (copied >= kBackupGroupBytes) return 0;
  }
  return 0;
}

void CInstallFiles::PerformAfterBackup() {
  // The backups of the changes to come are on the disk before the first of them.
  if (!SyncInstallJournal()) {
    Fail(ERROR_WRITEFILE);
    return;
  }
  const CAction& action = CurrentAction();
  if (action.As<CFileActionCopy>()) {
    PerformActionCopy(action);
  } else if (action.As<CFileActionDelete>()) {
    PerformActionDelete(action);
  } else if (action.As<CFileActionUnzip>()) {
    PerformActionUnzip(action);
  } else if (action.As<CFileActionRegister>()) {
    PerformActionRegister(action);
  } else if (action.As<CFileActionSetFileAttr>()) {
    PerformActionSetFileAttr(action);
  } else {
    Post(WMU_NEXT_ACTION);
  }
}

void CInstallFiles::Begin(int text_id) {
  progress_.text = FormatActionText(text_id, CUpdateInfo::GetInstance().GetFile(file_).GetName());
  progress_.weight = weights_[file_][action_].action;
  progress_.units = 0;
  Report();
}

void CInstallFiles::FinishAction() {
  progress_.done += progress_.weight - progress_.units;
  progress_.units = progress_.weight;
  Report();
  Post(WMU_NEXT_ACTION);
}

void CInstallFiles::Fail(int code) {
  failed_ = true;
  copying_ = false;
  copy_workers_.Stop();
  PostToOwner(WMU_ERROR, code);
}

void CInstallFiles::PerformActionCopy(const CAction& action) {
  Begin(IDS_ACTION_COPY);
  const auto& copy = *action.As<CFileActionCopy>();
  const CFileData& file = CUpdateInfo::GetInstance().GetFile(file_);
  // A source whose digest the description gives is installed only when it has that digest
  // (checked while its target was backed up, or now).
  bool corrupt = checked_source_ ? *checked_source_ : SourceIsCorrupt(copy, file);
  checked_source_.reset();
  if (corrupt) {
    CLog::GetInstance().WriteLine("CInstallFiles::PerformActionCopy -> digest mismatch of " +
                                  copy.GetOldLocation());
    Fail(ERROR_FILECORRUPT);
    return;
  }
  copying_ = copy_workers_.Start(
      copy.GetOldLocation(), copy.GetNewLocation(), !copy.GetOverwrite(), false,
      InUpdaterTemp(copy.GetOldLocation(), temp_root_) ? CopyKind::kInstallOrLink
                                                       : CopyKind::kInstall);
  if (!copying_) Fail(ERROR_COPYFILE);
}

void CInstallFiles::PerformActionDelete(const CAction& action) {
  Begin(IDS_ACTION_DELETE);
  const auto& del = *action.As<CFileActionDelete>();
  if (del.GetAskUser()) {
    awaiting_ = QUESTION_DELETEFILE;
    PostToOwner(WMU_QUESTION, QUESTION_DELETEFILE, 0, del.GetLocation());
    return;
  }
  Delete(del.GetLocation());
}

void CInstallFiles::Delete(const std::string& location) {
  // What stays where the release deletes it is no installed release: an installation error.
  if (!DeleteLocation(location)) {
    CLog::GetInstance().WriteLine("CInstallFiles::PerformActionDelete -> cannot delete " +
                                  location);
    Fail(ERROR_DELETEFILE);
    return;
  }
  FinishAction();
}

void CInstallFiles::PerformActionRegister(const CAction& action) {
  Begin(IDS_ACTION_REGISTER);
  const auto& reg = *action.As<CFileActionRegister>();
  if (reg.GetAskUser()) {
    awaiting_ = QUESTION_REGISTERFILE;
    PostToOwner(WMU_QUESTION, QUESTION_REGISTERFILE, 0, reg.GetLocation());
    return;
  }
  RegisterLibrary(reg.GetLocation());
  FinishAction();
}

void CInstallFiles::PerformActionRun(const CAction& action) {
  Begin(IDS_ACTION_RUN);
  const auto* run = action.As<CFileActionRun>();
  if (run == nullptr) {  // an event action of the same type name never stands in FILES
    Post(WMU_NEXT_ACTION);
    return;
  }
  switch (RunFileAction(run->GetLocation(), run->GetParameters(), run->GetWait())) {
    case RunResult::kNotFound:
      Fail(ERROR_FILENOTFOUND);
      CLog::GetInstance().WriteFormat("CInstallFiles::PerformActionRun -> not found file {}({})",
                                      run->GetLocation(), run->GetParameters());
      return;
    case RunResult::kFailed:
      Fail(ERROR_RUNFILE);
      return;
    case RunResult::kDone:
      FinishAction();
      return;
  }
}

void CInstallFiles::PerformActionUnzip(const CAction& action) {
  Begin(IDS_ACTION_UNZIP);
  const auto& unzip = *action.As<CFileActionUnzip>();
  CLog& log = CLog::GetInstance();
  CUnzipper zip;
  if (!zip.OpenZip(unzip.GetLocation())) {
    log.WriteLine("CInstallFiles::PerformActionUnzip => OpenZip " + unzip.GetLocation() +
                  " failed");
    Fail(ERROR_UNZIPFILE);
    return;
  }
  // What each entry adds or replaces is recorded and on the disk before the first is written.
  if (CUpdateInfo::GetInstance().GetEnableRollback()) {
    int error = BackUpZipEntries(zip, unzip.GetDestination());
    if (error == 0 && !SyncInstallJournal()) error = ERROR_WRITEFILE;
    if (error != 0) {
      zip.CloseZip();
      Fail(error);
      return;
    }
  }
  if (zip.GetFileCount() > 0 && zip.FirstEntry()) {
    do {
      // Entries whose names would leave the destination are refused by the extraction.
      if (!zip.UnzipFile(unzip.GetDestination(), false)) {
        log.WriteLine("CInstallFiles::PerformActionUnzip => UnzipFile " + unzip.GetLocation() +
                      " -> " + unzip.GetDestination() + " failed");
        zip.CloseZip();
        Fail(ERROR_UNZIPFILE);
        return;
      }
      ++progress_.units;
      ++progress_.done;
      Report();
    } while (zip.NextEntry());
  }
  zip.CloseZip();
  FinishAction();
}

void CInstallFiles::PerformActionSetFileAttr(const CAction& action) {
  Begin(IDS_ACTION_SETFILEATTR);
  const auto& attr = *action.As<CFileActionSetFileAttr>();
  if (!SetFileAttributeBits(attr.GetLocation(), attr.GetAttributes())) {
    CLog::GetInstance().WriteLine(
        "CInstallFiles::PerformActionSetFileAttr -> cannot set the attributes of " +
        attr.GetLocation());
    Fail(ERROR_WRITEFILE);
    return;
  }
  FinishAction();
}

int CInstallFiles::ExitInstance() {
  copy_workers_.Stop();
  return CInstallStep::ExitInstance();
}

}  // namespace brelvo
