/*
 * Runs the version check as a chain of downloads on the task's own thread. OnStart begins the
 * first transfer, and each later step waits for a message: WMU_WORKER_COMPLETE leads to
 * CheckVersion, WMU_ERROR to TransferFailed. As the messages don't say which file has arrived, the
 * three flags do, so each must be set before the next message is handled. The order is plug-in,
 * selector files, description, self-update description, decision.
 */
#include "updater/update/check_version.h"

#include "platform/dynamic_library.h"
#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"
#include "updater/core/thread_messages.h"
#include "updater/update/connection_check.h"
#include "updater/update/internet.h"
#include "updater/update/update_info.h"
#include "updater/update/version_decision.h"

namespace brelvo {

namespace {

constexpr const char* kPluginFile = "updateselector.dll";
// Selector files and the description share this local name, so each round reads the file fetched
// last. It is also the text sent with an error.
constexpr const char* kDescriptionFile = "updatefile.xml";
constexpr const char* kSelfUpdateFile = "selfupdate.xml";

bool Exists(const std::string& path) { return platform::InfoOf(ToNativePath(path)).Exists(); }

// The plug-in's answer, or the empty text when it must not or cannot be loaded.
std::string AskSelectorPlugin(const std::string& path) {
  CLog& log = CLog::GetInstance();
  // FileDigestHex gives lower-case hex, so a digest configured in upper case has to be lowered to
  // match.
  std::string wanted = LowerCaseCopy(CSettings::GetInstance().GetUpdateSelectorDigest());
  auto digest = platform::FileDigestHex(platform::DigestKind::kSha256, ToNativePath(path));
  // This comes before Open because loading a library can already run its code. A missing setting
  // or an unreadable file counts as a mismatch.
  if (wanted.empty() || !digest || *digest != wanted) {
    log.WriteLine("CCheckVersion::CheckVersion: update selector " + path +
                  " not loaded: its digest is not the configured one");
    return "";
  }
  auto library = platform::DynamicLibrary::Open(ToNativePath(path));
  if (!library) {
    log.WriteLine("CCheckVersion::CheckVersion: update selector not loaded: " + library.error());
    return "";
  }
  auto select = library->Function<const char* (*)()>("SelectUpdate");
  if (select == nullptr) return "";
  const char* answer = select();
  return answer != nullptr ? std::string(answer) : std::string();
}

}  // namespace

std::string CheckVersionFile(const char* name) {
  return CPaths::GetInstance().GetUpdaterTempRoot() + name;
}

// The thread must stop here, while this class's members and overrides still exist; a base
// destructor would be too late.
CCheckVersion::~CCheckVersion() { StopThread(); }

bool CCheckVersion::InitInstance() {
  // Makes this thread the receiver of the transfer messages, which OnTaskMessage waits for.
  CInternet::GetInstance().SetOwner(ThreadId());
  return true;
}

void CCheckVersion::OnStart() {
  description_read_ = false;
  self_update_pending_ = false;
  const CSettings& settings = CSettings::GetInstance();
  // The chain starts with the first location, so a selector file that leads back to it is found to
  // loop.
  selector_chain_ = CUpdateSelectorChain(settings.GetUpdateUrl());
  if (settings.GetCheckConnection() && !CheckInternetConnection()) {
    Finish(ERROR_NOCONNECTION);
    return;
  }
  plugin_pending_ = !settings.GetUpdateSelector().empty();
  bool started = plugin_pending_ ? Download(settings.GetUpdateSelector(), kPluginFile)
                                 : Download(settings.GetUpdateUrl(), kDescriptionFile);
  // Unlike a failed transfer, one that can't start sends no text and leaves the thread running.
  if (!started) PostToOwner(WMU_ERROR, ERROR_SERVER);
}

// Tells only whether the transfer started; its outcome comes later as a message.
bool CCheckVersion::Download(const std::string& source, const char* file) {
  return CInternet::GetInstance().DownloadFile(CFunctions::GetInstance().ExpandCredentials(source),
                                               CheckVersionFile(file), false);
}

void CCheckVersion::OnTaskMessage(const ThreadMessage& m) {
  if (m.message == WMU_WORKER_COMPLETE) {
    CheckVersion();
  } else if (m.message == WMU_ERROR) {
    TransferFailed();
  }
}

void CCheckVersion::TransferFailed() {
  if (self_update_pending_) {
    // Without the self-update description the check goes on.
    self_update_pending_ = false;
    // Stands in for the completion that will not come: CheckVersion runs again and, with the
    // description already read, goes straight to the decision.
    Post(WMU_WORKER_COMPLETE);
    return;
  }
  PostToOwner(WMU_ERROR, ERROR_SERVER, 0, std::string(kDescriptionFile));
  EndThread();
}

void CCheckVersion::RunSelectorPlugin() {
  // Cleared first, so that the next completion is taken for the description and the plug-in isn't
  // asked twice.
  plugin_pending_ = false;
  std::string plugin = CheckVersionFile(kPluginFile);
  std::string location = AskSelectorPlugin(plugin);
  selector_chain_ = CUpdateSelectorChain(location);
  (void)platform::RemoveFile(ToNativePath(plugin));  // nothing is there without a plug-in
  if (!Download(location, kDescriptionFile)) PostToOwner(WMU_ERROR, ERROR_SERVER);
}

void CCheckVersion::CheckVersion() {
  if (plugin_pending_) {
    RunSelectorPlugin();
    return;
  }
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  if (!description_read_) {
    std::string description = CheckVersionFile(kDescriptionFile);
    std::string next = info.ReadUpdateSelector(description);
    if (!next.empty()) {
      // For loop1 -> loop2 -> loop1 the first Follow succeeds and the second fails, which ends the
      // task instead of fetching forever.
      if (!selector_chain_.Follow(next)) {
        PostToOwner(WMU_ERROR, ERROR_FILECORRUPT, 0, std::string(kDescriptionFile));
        EndThread();
        return;
      }
      if (!Download(next, kDescriptionFile)) PostToOwner(WMU_ERROR, ERROR_SERVER);
      return;
    }
    if (!info.ParseUpdateFile(description)) {
      PostToOwner(WMU_ERROR, ERROR_FILECORRUPT, 0, std::string(kDescriptionFile));
      EndThread();
      return;
    }
    // The next completion belongs to the self-update file, and the description must not be parsed
    // again then.
    description_read_ = true;
    if (info.GetSelfUpdate()) {
      std::string location = CSettings::GetInstance().GetSelfUpdateLocation();
      if (location.empty()) location = std::string(kDefaultSelfUpdateLocation);
      self_update_pending_ = true;
      if (!Download(location, kSelfUpdateFile)) {
        self_update_pending_ = false;
        Post(WMU_WORKER_COMPLETE);
      }
      return;
    }
  }
  // Reached when no self-update is asked for, when its file has arrived, and when its transfer
  // failed; hence the test that the file exists.
  self_update_pending_ = false;
  std::string self_update = CheckVersionFile(kSelfUpdateFile);
  if (Exists(self_update)) info.CheckSelfUpdate(self_update);
  CInternet& internet = CInternet::GetInstance();
  // Lets the decision ask the server for a file's date, with or without the time of day, when it
  // needs one.
  bool found = DecideNewVersion([&internet](const std::string& location, bool with_time) {
    return with_time ? internet.GetRemoteFileDateTime(location)
                     : internet.GetRemoteFileDate(location);
  });
  // Finish takes a negative value as success, so the error codes passed to it must not be
  // negative.
  Finish(found ? -1 : ERROR_NONEWVERSION);
}

void CCheckVersion::Finish(int error) {
  if (error < 0) {
    PostToOwner(WMU_TASK_COMPLETE, TASK_CHECKVERSION);
  } else {
    PostToOwner(WMU_ERROR, error);
  }
  EndThread();
}

int CCheckVersion::ExitInstance() {
  CInternet::GetInstance().Abort();
  return 0;
}

}  // namespace brelvo
