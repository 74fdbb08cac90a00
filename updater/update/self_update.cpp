// CUpdaterVersion and CUpdateInfo::CheckSelfUpdate.
#include "updater/update/self_update.h"

#include <fmt/format.h>

#include "updater/core/address_masking.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/test_reset.h"
#include "updater/core/xml_cursor.h"
#include "updater/core/xml_text.h"
#include "updater/update/copier_extract.h"
#include "updater/update/description_reading.h"
#include "updater/update/update_events.h"
#include "updater/update/update_info.h"

namespace brelvo {

CUpdaterVersion::CUpdaterVersion() { Reset(); }

CUpdaterVersion& CUpdaterVersion::GetInstance() {
  static CUpdaterVersion version;
  // The comma expression registers the reset once, on the first call. The lambda needs no capture
  // because the instance is static, and a reset clears that same object, so references to it stay
  // valid.
  static const bool registered = (RegisterResetForTests([] { version.Reset(); }), true);
  (void)registered;
  return version;
}

const std::string& CUpdaterVersion::GetRunningVersion() {
  // Empty doubles as "not read yet": if the file yields no version, the next call reads it again.
  if (running_version_.empty()) {
    running_version_ =
        CFunctions::GetInstance().GetFileVersion(CPaths::GetInstance().GetUpdaterPath());
  }
  return running_version_;
}

const std::string& CUpdaterVersion::GetVersion() {
  // With no version named, this equals the running version, so CheckSelfUpdate finds nothing
  // newer.
  return version_.empty() ? GetRunningVersion() : version_;
}

void CUpdaterVersion::Reset(std::string running_version) {
  location_.clear();
  digest_.clear();
  version_.clear();
  running_version_ = std::move(running_version);
}

void CUpdaterVersion::ReadSelfUpdateInfo(const std::string& path) {
  CXmlCursor doc;
  doc.SetDoc(LoadXmlText(path));
  // Returning here keeps the values of an earlier read; nothing is cleared first.
  if (!doc.FindElem("SELFUPDATE")) return;
  doc.IntoElem();
  if (doc.FindElem("VERSION")) {
    version_ = doc.GetData();
    // The cursor searches onward from VERSION, so a LOCATION standing before it is not found, and
    // without a VERSION no location is taken.
    if (doc.FindElem("LOCATION")) location_ = doc.GetData();
  }
  if (FindChild(doc, "SHA256")) digest_ = doc.GetData();
}

void CUpdateInfo::CheckSelfUpdate(const std::string& path) {
  if (!general_.self_update) return;
  CLog& log = CLog::GetInstance();
  const CPaths& paths = CPaths::GetInstance();
  log.WriteLine("Checking selfupdate...");
  CUpdaterVersion& cloud = CUpdaterVersion::GetInstance();
  cloud.ReadSelfUpdateInfo(path);
  const std::string local = cloud.GetRunningVersion();
  // The masked form is for the log only; the download gets the real address as well.
  const std::string shown_location = MaskAddress(cloud.GetLocation(), AddressUse::kUrl);
  log.WriteFormat("Local/Cloud updater version:{}-{}({})({})", local, cloud.GetVersion(),
                  paths.GetUpdaterPath(), shown_location);
  if (CFunctions::GetInstance().CompareVersions(cloud.GetVersion(), local) != 1) {
    log.WriteLine("No new version of updater is found.");
    return;
  }
  if (cloud.GetLocation().empty()) {
    log.WriteLine("New version of updater is found, but its description names no location.");
    return;
  }
  log.WriteLine("New version of updater is found.");

  // The file name comes from the address: one ending in /soft_update/Brelvo is downloaded as
  // Brelvo in the updater's temporary root.
  const std::string download_path =
      JoinPath(paths.GetUpdaterTempRoot(), CPaths::GetFileName(cloud.GetLocation()));
  // The copy takes the updater's own file name, whatever the download was called.
  const std::string copy_path = JoinPath(paths.GetOsTempRoot(), paths.GetUpdaterName());
  auto file = std::make_unique<CFileData>("Updater", "", "", "", "", "", "");

  auto download = std::make_unique<CFileActionDownload>(download_path, true);
  download->AddLocation(cloud.GetLocation(), shown_location);
  file->AddAction(std::move(download));
  log.WriteFormat("Add updater-self-update download action:({})->({})", shown_location,
                  download_path);

  auto copy = std::make_unique<CFileActionCopy>(download_path, copy_path, true);
  // An empty digest leaves the copy unchecked, since SHA256 is optional in the description.
  copy->SetSourceDigest(cloud.GetDigest());
  // The flag must be taken before the move below, which leaves `copy` null. Sharing it lets the
  // run action see later whether the copy succeeded.
  std::shared_ptr<const CompletionFlag> copied = copy->GetSuccessFlag();
  file->AddAction(std::move(copy));
  log.WriteFormat("Add updater-self-update copy action:({})->({})", download_path, copy_path);
  // If the file is not accepted, no copy will ever be made, so the copier is not queued either.
  if (!AddFile(std::move(file))) return;

  const std::string copier = JoinPath(paths.GetOsTempRoot(), kCopierFileName);
  // The quotes keep a path with spaces as one argument: first the new updater, then the program
  // file it is to replace.
  const std::string parameters = fmt::format("\"{}\" \"{}\"", copy_path, paths.GetUpdaterPath());
  // The run is tied to `copied`, so the copier stays unready until the copy has succeeded. When
  // the event is full, the download and the copy remain queued without it.
  if (!CUpdateEvents::GetInstance()
           .GetEvent(EVENT_ONCLOSE)
           .Add(std::make_unique<CEventActionRun>(copier, parameters, copied))) {
    log.WriteLine("CUpdateInfo::CheckSelfUpdate -> EVENT_ONCLOSE is full, copier not queued");
    return;
  }
  log.WriteFormat("Add updater-self-update run action in OnClose event:({}) ({})", copier,
                  parameters);
}

}  // namespace brelvo
