#include "updater/update/install_space.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/file_system.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/update/unzipper.h"
#include "updater/update/update_actions.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Bytes of the regular files below the folder (links not followed); a part that can't be listed
// counts nothing.
std::uint64_t FolderBytes(const std::string& folder) {
  auto entries = platform::ListFolder(folder);
  if (!entries) return 0;
  std::uint64_t sum = 0;
  for (const platform::FolderEntry& e : *entries) {
    const std::string child = folder + "/" + e.name;
    if (e.type == platform::FileType::kFolder) {
      sum += FolderBytes(child);
    } else if (e.type == platform::FileType::kRegular) {
      sum += platform::InfoOf(child, false).size;
    }
  }
  return sum;
}

// Bytes of the regular files at `path` (a file, or a folder with everything below it). `seen`,
// when given, receives what lies at `path` (its final link not followed; kNone when nothing).
std::uint64_t BytesAt(const std::string& path, platform::FileInfo* seen = nullptr) {
  const std::string native = ToNativePath(path);
  const platform::FileInfo st = platform::InfoOf(native, false);
  if (seen != nullptr) *seen = st;
  if (st.IsRegular()) return st.size;
  return st.IsFolder() ? FolderBytes(native) : 0;
}

// The bytes of an archive's files when unzipped, and of its largest one.
std::pair<std::uint64_t, std::uint64_t> UnzippedBytes(const std::string& archive) {
  CUnzipper zip;
  std::pair<std::uint64_t, std::uint64_t> sum{0, 0};
  if (!zip.OpenZip(archive) || !zip.FirstEntry()) return sum;
  do {
    ZipEntryInfo info;
    if (zip.GetEntryInfo(info) && !info.folder) {
      sum.first += info.uncompressed_size;
      sum.second = std::max<std::uint64_t>(sum.second, info.uncompressed_size);
    }
  } while (zip.NextEntry());
  return sum;
}

struct Need {
  std::string folder;         // a place on the file system, for the message
  std::uint64_t added = 0;    // bytes the new files and copied backups add
  std::uint64_t freed = 0;    // bytes of replaced files that come free (without rollback)
  std::uint64_t largest = 0;  // the largest new file
  std::uint64_t available = 0;
};

class Tally {
 public:
  explicit Tally(bool rollback)
      : rollback_(rollback),
        temp_root_(CPaths::GetFullPath(CPaths::GetInstance().GetUpdaterTempRoot())) {
    if (rollback_) {
      auto space = platform::SpaceOf(ToNativePath(CPaths::GetInstance().GetRollbackFolder()));
      if (space) rollback_space_ = *space;
    }
  }

  // New files of `bytes` (the largest `largest`) written at `target`: one file that replaces
  // what is there, or the files unzipped into a folder.
  void NewFiles(const std::string& target, std::uint64_t bytes, std::uint64_t largest,
                bool replaces_target) {
    const std::string native = ToNativePath(target);
    auto space = Space(native);
    if (!space) return;
    Need& need = At(*space, native);
    need.added += bytes;
    need.largest = std::max(need.largest, largest);
    if (!rollback_ && replaces_target) need.freed += BytesAt(native);
    // A file replaced by a copy is backed up as a link; what an unzip's destination holds is
    // copied (backup.h).
    BackUp(native, *space, replaces_target);
  }

  // Whether a copy from `source` to `target` will be a link: a download of the updater's own,
  // with no other name yet, on the target's file system (file_copier.h, CopyLink::kWithMode).
  // `seen` is what lies at `source`, its final link not followed.
  bool Links(const std::string& source, const std::string& target, const platform::FileInfo& seen) {
    if (temp_root_.empty() || !CPaths::GetFullPath(source).starts_with(temp_root_)) return false;
    platform::FileInfo st = seen.IsLink() ? platform::InfoOf(ToNativePath(source)) : seen;
    if (!st.IsRegular() || st.links != 1) return false;
    auto space = Space(ToNativePath(target));
    if (!space || space->device != st.device) return false;
    return linked_.insert(st.inode).second;
  }

  // What a backup of `path` (which the action changes in place or removes) costs on the rollback
  // folder's file system: a copy.
  void BackUp(const std::string& path) {
    const std::string native = ToNativePath(path);
    if (auto space = Space(native)) BackUp(native, *space, false);
  }

  std::optional<SpaceShortage> Shortage() const {
    for (const auto& [device, need] : needs_) {
      std::uint64_t needed =
          rollback_ ? need.added
                    : (need.added > need.freed ? need.added - need.freed : 0) + need.largest;
      if (need.added == 0) continue;
      if (needed > need.available) return SpaceShortage{need.folder, needed, need.available};
    }
    return std::nullopt;
  }

 private:
  // The file system of the folder that holds `native`, asked once per folder.
  std::optional<platform::FileSystemSpace> Space(const std::string& native) {
    const auto slash = native.find_last_of('/');
    const std::string folder = slash == std::string::npos || slash == 0
                                   ? native.substr(0, slash == 0 ? 1 : slash)
                                   : native.substr(0, slash);
    auto it = spaces_.find(folder);
    if (it == spaces_.end()) {
      auto space = platform::SpaceOf(folder);
      it = spaces_
               .emplace(folder,
                        space ? std::optional(*space) : std::optional<platform::FileSystemSpace>())
               .first;
    }
    return it->second;
  }

  Need& At(const platform::FileSystemSpace& space, const std::string& folder) {
    Need& need = needs_[space.device];
    if (need.folder.empty()) {
      need.folder = folder;
      need.available = space.available;
    }
    return need;
  }

  // A backup that is a link where it can be (`linked`) costs nothing on the same file system.
  void BackUp(const std::string& native, const platform::FileSystemSpace& space, bool linked) {
    if (!rollback_ || !rollback_space_) return;
    if (linked && rollback_space_->device == space.device) return;
    if (!backed_up_.insert(native).second) return;
    std::uint64_t bytes = BytesAt(native);
    if (bytes == 0) return;
    At(*rollback_space_, ToNativePath(CPaths::GetInstance().GetRollbackFolder())).added += bytes;
  }

  bool rollback_;
  std::string temp_root_;
  std::optional<platform::FileSystemSpace> rollback_space_;
  std::map<std::string, std::optional<platform::FileSystemSpace>> spaces_;
  std::map<std::uint64_t, Need> needs_;
  std::set<std::string> backed_up_;
  std::set<std::uint64_t> linked_;  // sources installed as links (their inodes)
};

}  // namespace

std::optional<SpaceShortage> FindSpaceShortage() {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  Tally tally(info.GetEnableRollback());
  for (int f = 0; f < info.GetFileCount(); ++f) {
    const CFileData& file = info.GetFile(f);
    if (!file.GetNeedsUpdate()) continue;
    for (int a = 0; a < file.GetActionCount(); ++a) {
      const CAction& action = file.GetAction(a);
      if (const auto* copy = action.As<CFileActionCopy>()) {
        platform::FileInfo source;
        std::uint64_t bytes = BytesAt(copy->GetOldLocation(), &source);
        // A download that goes into place as a link takes no room of its own.
        if (tally.Links(copy->GetOldLocation(), copy->GetNewLocation(), source)) bytes = 0;
        tally.NewFiles(copy->GetNewLocation(), bytes, bytes, true);
      } else if (const auto* unzip = action.As<CFileActionUnzip>()) {
        auto [bytes, largest] = UnzippedBytes(unzip->GetLocation());
        tally.NewFiles(unzip->GetDestination(), bytes, largest, false);
      } else if (const auto* del = action.As<CFileActionDelete>()) {
        tally.BackUp(del->GetLocation());
      } else if (const auto* attr = action.As<CFileActionSetFileAttr>()) {
        tally.BackUp(attr->GetLocation());
      }
    }
  }
  return tally.Shortage();
}

}  // namespace brelvo
