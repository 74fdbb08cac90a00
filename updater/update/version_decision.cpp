/*
 * Decides whether the description offers a new version, either file by file or by comparing
 * section and release versions. In the file mode the local digests are worked out first, in
 * parallel, and the records are then checked one after another, which sets their flags. The dates
 * a record lacks are asked for through the caller's query, so this code does no transfer of its
 * own.
 */
#include "updater/update/version_decision.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/settings.h"
#include "updater/update/installed_sections.h"
#include "updater/update/parallel_for.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Both sort as text before later dates, so a server that tells no date doesn't make a file with a
// later local date look outdated.
constexpr const char* kNoDate = "1970-01-01";
constexpr const char* kNoDateTime = "1970-01-01/00:00:00";

// The local digests of the FILE records that are checked by hash, by record index, worked out a
// few files at a time: reading and hashing the files dominates the check, and each file is
// independent of the others.
std::vector<std::optional<std::string>> LocalHashes(CUpdateInfo& info) {
  // The slots exist before the workers start and each worker call writes only the slot of its own
  // record, so no lock is needed. Records with another check type keep an empty slot.
  std::vector<std::optional<std::string>> out(info.GetFileCount());
  std::vector<int> todo;
  for (int i = 0; i < info.GetFileCount(); ++i) {
    if (info.GetFile(i).GetCheckType() == kCheckHash) todo.push_back(i);
  }
  const CFunctions& f = CFunctions::GetInstance();
  ParallelFor(todo.size(), DigestThreads(),
              [&](size_t k) { out[todo[k]] = f.GetFileHash(info.GetFile(todo[k]).GetLocation()); });
  return out;
}

// Without a known hash the file is hashed here, which is the path of a single check through
// CheckFileNeedsUpdate.
bool CheckFile(CFileData& file, const RemoteDateQuery& remote,
               const std::optional<std::string>& known_hash) {
  const CFunctions& f = CFunctions::GetInstance();
  const std::string& type = file.GetCheckType();
  const std::string& location = file.GetLocation();
  file.SetNeedsUpdate(false);
  bool needs = false;
  if (type == kCheckVersion) {
    needs = f.CompareVersions(file.GetVersion(), f.GetFileVersion(location)) == 1;
  } else if (type == kCheckDate || type == kCheckDateTime) {
    bool with_time = type == kCheckDateTime;
    std::string date = file.GetDate();
    if (date.empty()) date = RemoteFileDate(file, with_time, remote);
    std::string local = with_time ? f.GetFileDateTime(location) : f.GetFileDate(location);
    // Text order equals time order because the fields are zero-padded and run from year down:
    // "2021-03-04" is greater than "2021-02-28". Equal dates need no update.
    needs = date > local;
  } else if (type == kCheckHash) {
    std::string local = known_hash ? *known_hash : f.GetFileHash(location);
    needs = local != file.GetHash();
    CLog::GetInstance().WriteFormat("CheckType={} File={}: Hash local={} remote={}", type, location,
                                    local, file.GetHash());
  } else {
    needs = true;
  }
  file.SetNeedsUpdate(needs);
  return needs;
}

}  // namespace

std::string RemoteFileDate(const CFileData& file, bool with_time, const RemoteDateQuery& remote) {
  std::string result = kNoDate;
  for (int i = 0; i < file.GetActionCount(); ++i) {
    // Either start value means "not told yet", so the next download action is tried; the first
    // real date ends the search. Only the first location of each action is asked.
    if (result != kNoDate && result != kNoDateTime) break;
    const auto* download = file.GetAction(i).As<CFileActionDownload>();
    if (download == nullptr || download->GetLocationCount() == 0) continue;
    result = remote(download->GetLocation(0), with_time);
  }
  return result;
}

bool CheckFileNeedsUpdate(CFileData& file, const RemoteDateQuery& remote) {
  return CheckFile(file, remote, std::nullopt);
}

bool DecideNewVersion(const RemoteDateQuery& remote) {
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  const CFunctions& f = CFunctions::GetInstance();
  if (info.GetCheckSeparately()) {
    const auto hashes = LocalHashes(info);
    bool any = false;
    for (int i = 0; i < info.GetFileCount(); ++i) {
      // The loop goes on after the first hit, because each record needs its own flag set for the
      // later download.
      if (CheckFile(info.GetFile(i), remote, hashes[i])) any = true;
    }
    return any;
  }
  const CInstalledSections& installed = CInstalledSections::GetInstance();
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    const CSectionData& section = info.GetSection(i);
    // A result of 1 means the first version is higher; an equal or older section offers nothing
    // new.
    if (f.CompareVersions(section.GetVersion(), installed.GetVersion(section.GetName())) == 1) {
      return true;
    }
  }
  return f.CompareVersions(info.GetVersion(), CSettings::GetInstance().GetAppVersion()) == 1;
}

}  // namespace brelvo
