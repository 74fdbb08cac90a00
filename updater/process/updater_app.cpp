#include "updater/process/updater_app.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/named_object.h"
#include "updater/copier/copier_lock.h"
#include "updater/core/command_line_parser.h"
#include "updater/core/constants.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/left_threads.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"
#include "updater/process/check_for_updates_process.h"
#include "updater/update/install_journal_file.h"

#ifndef BRELVO_DEVELOPER_CONTACT
#define BRELVO_DEVELOPER_CONTACT "brelvo@corvane.local"
#endif

namespace brelvo {

namespace {

namespace fs = std::filesystem;

// The self-update copier that an earlier run may have left in the temporary folder.
constexpr std::string_view kCopierName = "Quillet";

// Removes the copies that copiers cut off while they wrote left beside `updater`, unless a copier
// (of any login session) holds the copiers' lock and so may be writing one now.
void RemoveCutOffCopies(const std::string& updater) {
  auto lock = TryTakeCopierLock(updater);
  if (lock) (void)RemoveCopierLeftovers(updater, **lock);
}
constexpr std::string_view kMutexPrefix = "updater_";

bool IsFile(const std::string& path) {
  return !path.empty() && platform::InfoOf(ToNativePath(path)).IsRegular();
}

}  // namespace

std::string ApplicationFolderLockPath(const std::string& app_root) {
  const std::string temp = CPaths::GetInstance().GetOsTempRoot();
  if (app_root.empty() || temp.empty()) return "";
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::absolute(ToNativePath(app_root), ec), ec);
  if (ec) folder = fs::path(ToNativePath(app_root)).lexically_normal();
  std::string key = folder.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return ToNativePath(temp) + "updater_folder_" +
         platform::DigestHex(platform::DigestKind::kSha256, key).substr(0, 32) + ".lock";
}

void ProcessRunner::AddWindows(const std::string& /*run_mode*/, RunModeWindows& /*windows*/) {}

bool ProcessRunner::RunToEnd(MessageThread& process, const std::string& /*run_mode*/) {
  if (!process.Start()) return false;
  process.Wait();
  return true;
}

UpdaterMode SelectMode(std::string_view command_line) {
  CommandLineParser parser;
  CSettings::RegisterOptions(parser);
  try {
    parser.Parse(command_line);
  } catch (const std::exception&) {
    return UpdaterMode::kUpdate;
  }
  bool proxy = false, restore = false, log = false, check = false;
  for (int i = 0; i < parser.GetGivenCount(); ++i) {
    const std::string name = parser.GetGivenParameter(i).name;
    proxy = proxy || name == kSwitchProxySettings;
    restore = restore || name == kSwitchRestore;
    log = log || name == kSwitchLog;
    check = check || name == kSwitchCheckForUpdates;
  }
  if (proxy) return UpdaterMode::kProxySettings;
  if (restore) return UpdaterMode::kRestore;
  if (log) return UpdaterMode::kLogViewer;
  if (check) return UpdaterMode::kCheckForUpdates;
  return UpdaterMode::kUpdate;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line.push_back(' ');
    if (a.empty() || a.find(' ') != std::string::npos) {
      line += '"' + a + '"';
    } else {
      line += a;
    }
  }
  return line;
}

CUpdaterApp::CUpdaterApp(std::string command_line, UpdaterServices services)
    : command_line_(std::move(command_line)),
      services_(std::move(services)),
      dialogs_(services_.dialogs != nullptr ? *services_.dialogs : no_dialogs_),
      registry_(services_.registry != nullptr ? *services_.registry
                                              : platform::RegistryStore::Default()) {
  if (!services_.make_task) services_.make_task = UpdateTasks(registry_);
}

CUpdaterApp::~CUpdaterApp() = default;

bool CUpdaterApp::InitInstance() {
  exit_code_ = 0;
  try {
    if (Initialize()) return true;
  } catch (const std::exception& e) {
    CLog::GetInstance().WriteException(e);
    exit_code_ = -1;
  }
  return false;
}

int CUpdaterApp::Run() {
  InitInstance();
  const int code = ExitInstance();
  // A thread that outstayed its bound can neither be joined nor destroyed: the run has written
  // its closing lines, so the program ends here.
  if (!ThreadsLeftRunning().empty()) {
    CLog::GetInstance().Close();
    EndProcessLeavingThreads(code);
  }
  return code;
}

bool CUpdaterApp::Initialize() {
  CSettings& settings = CSettings::GetInstance();
  CPaths& paths = CPaths::GetInstance();
  paths.InitSystemPaths();

  std::string settings_option;
  try {
    settings_option = CSettings::GetSettingsFileOption(command_line_);
  } catch (const std::exception& e) {
    ShowParameterError(e);
    return false;
  }
  std::string settings_file = IsFile(settings_option)
                                  ? CPaths::GetFullPath(settings_option)
                                  : paths.GetUpdaterRoot() + std::string(kFileSettings);
  CRunState::GetInstance().SetSettingsFile(settings_file);
  settings.ReadSettingsFile(settings_file);

  try {
    settings.ParseCommandLine(command_line_);
  } catch (const std::exception& e) {
    ShowParameterError(e);
    return false;
  }

  auto mutex = platform::NamedMutex::Create(std::string(kMutexPrefix) + settings.GetAppName());
  if (!mutex) return false;
  mutex_ = std::move(*mutex);
  if (!TakeFolderLock(settings.GetAppRoot())) return false;

  // Only the updater that holds the mutex removes a copier left by an earlier run: one that is
  // still running belongs to the updater that is replacing itself.
  // One that can't be removed now is tried again by the next run.
  (void)platform::RemoveFile(ToNativePath(paths.GetOsTempRoot() + std::string(kCopierName)));
  RemoveCutOffCopies(paths.GetUpdaterPath());

  if (!paths.InitUpdatePaths()) return false;
  // The main run recovers once its log is open (RunUpdate).
  if (SelectMode(command_line_) != UpdaterMode::kUpdate && !RecoverInterruptedWork()) return false;

  ChooseLanguage();
  RunMode(command_line_);
  CLanguage::GetInstance().Reset();
  return true;
}

bool CUpdaterApp::RecoverInterruptedWork() {
  if (RollBackInterruptedInstallation(registry_) == Recovery::kNone) return true;
  CSettings& settings = CSettings::GetInstance();
  const std::string before = settings.GetAppVersion();
  settings.ReadSettingsFile(CRunState::GetInstance().GetSettingsFile());
  try {
    settings.ParseCommandLine(command_line_);
  } catch (const std::exception& e) {
    CLog::GetInstance().WriteException(e);  // it was parsed once: never here
  }
  CLog::GetInstance().WriteLine(
      "CUpdaterApp -> the settings are read again after the recovery: "
      "version " +
      before + " before, " + settings.GetAppVersion() + " now");
  return CPaths::GetInstance().InitUpdatePaths();
}

// The mutex keeps out a second updater of this login session; the lock of the application's
// folder keeps out one of another session (or of another application name) for that folder. Only
// "held by another" means that another updater does the work: any other failure leaves the folder
// unguarded, so the run does not go on.
bool CUpdaterApp::TakeFolderLock(const std::string& app_root) {
  if (app_root.empty()) return true;
  const std::string path = ApplicationFolderLockPath(app_root);
  std::error_code err = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!path.empty()) {
    auto lock = platform::FileLock::TryTake(path);
    if (lock) {
      folder_lock_ = std::move(*lock);
      return true;
    }
    err = lock.error();
    if (err == std::errc::resource_unavailable_try_again) return false;
  }
  const std::string line = "CUpdaterApp::Initialize -> cannot take the lock " +
                           (path.empty() ? std::string("(no temporary folder)") : path) +
                           " of the application folder " + app_root + ": " + err.message() +
                           "; exiting.";
  CLog& log = CLog::GetInstance();
  if (log.Open(MainRunLogPath(), true)) {
    log.WriteLine(line);
    log.Close();
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  exit_code_ = kStartFailed;
  return false;
}

void CUpdaterApp::ChooseLanguage() const {
  CSettings& settings = CSettings::GetInstance();
  CLanguage& language = CLanguage::GetInstance();
  if (settings.GetLanguage() == kLanguageDefault) {
    language.LoadForLanguageId(CLanguage::SystemLanguageId());
    return;
  }
  if (settings.GetLanguage() == kLanguageUser) dialogs_.SelectLanguage();
  const std::string name = settings.GetLanguage();
  language.LoadFile(CLanguage::PackPath(name), name, true);
}

void CUpdaterApp::ShowParameterError(const std::exception& e) const {
  const CLanguage& language = CLanguage::GetInstance();
  MessageDialogTexts texts;
  texts.caption = "Parameter parsing error";
  texts.heading = language.GetText(IDS_ERROR_TITLE);
  texts.explanation = "The following exception occurred when parsing parameters:\n\n\"" +
                      std::string(e.what()) +
                      "\".\nCommandline: " + CSettings::MaskCommandLinePasswords(command_line_);
  texts.more =
      "Check if the parameters being used are correct.\n\nIf the error keeps occurring, contact "
      "the developer at " BRELVO_DEVELOPER_CONTACT ".";
  texts.first_button = language.GetText(IDS_GENERAL_OK);
  texts.second_button = language.GetText(IDS_ERROR_MORE);
  dialogs_.ShowError(texts);
}

void CUpdaterApp::RunMode(std::string_view command_line) {
  switch (SelectMode(command_line)) {
    case UpdaterMode::kProxySettings:
      RunProxySettings();
      break;
    case UpdaterMode::kRestore:
      RunRestore();
      break;
    case UpdaterMode::kLogViewer:
      RunLogViewer();
      break;
    case UpdaterMode::kCheckForUpdates:
      RunCheckForUpdates();
      break;
    case UpdaterMode::kUpdate:
      RunUpdate();
      break;
  }
}

void CUpdaterApp::RunProxySettings() { dialogs_.RunProxySettings(); }
void CUpdaterApp::RunRestore() { dialogs_.RunRestore(registry_); }
void CUpdaterApp::RunLogViewer() { dialogs_.RunLogViewer(); }

void CUpdaterApp::RunCheckForUpdates() {
  CCheckForUpdatesProcess process(services_.make_task);
  if (!process.Start()) {
    exit_code_ = kCheckFailed;
    return;
  }
  process.Wait();
  exit_code_ = process.ExitCode();
}

}  // namespace brelvo
