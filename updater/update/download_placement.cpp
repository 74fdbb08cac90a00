#include "updater/update/download_placement.h"

#include <cerrno>
#include <filesystem>

#include "platform/file_digest.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/update/failure_reason.h"
#include "updater/update/folder_path.h"

namespace brelvo {

std::string PartFolder() {
  return ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()) + "downloads/";
}

std::string PartFilePath(const std::string& destination) {
  const std::string path = ToNativePath(destination);
  const std::string digest = platform::DigestHex(platform::DigestKind::kMd5, path).substr(0, 16);
  return PartFolder() + digest + "-" + std::filesystem::path(path).filename().string() + ".part";
}

bool PlaceDownloadedFile(const std::string& part, const std::string& destination,
                         std::string* error) {
  const std::string target = ToNativePath(destination);
  auto part_st = platform::LookAt(part);
  if (!part_st || !part_st->Exists()) {
    *error = Reason(
        "look at", part,
        part_st ? std::make_error_code(std::errc::no_such_file_or_directory) : part_st.error());
    return false;
  }
  mode_t mode = part_st->mode;
  if (platform::FileInfo st = platform::InfoOf(target); st.IsRegular()) mode = st.mode;
  if (mode != part_st->mode) {
    if (std::error_code err = platform::SetMode(part, mode)) {
      *error = Reason("chmod", part, err);
      return false;
    }
  }
  // A file that lands outside the temporary folder (in the application's) is on disk before it
  // takes the old one's place.
  const bool in_temp = target.starts_with(ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()));
  if (!in_temp) {
    if (std::error_code err = platform::SyncFile(part)) {
      *error = Reason("sync", part, err);
      return false;
    }
  }
  std::error_code err = platform::MoveReplacing(part, target, /*sync=*/!in_temp);
  const std::string folder = std::filesystem::path(target).parent_path().string();
  if ((err == std::errc::no_such_file_or_directory || err == std::errc::not_a_directory) &&
      !folder.empty()) {
    // The common case first: the destination's folder is there.
    if (std::error_code made = CreateFolderPath(folder)) {
      *error = Reason("create folder", folder, made);
      return false;
    }
    err = platform::MoveReplacing(part, target, /*sync=*/!in_temp);
  }
  if (err) {
    *error = "place " + part + " as " + target + ": " + err.message();
    return false;
  }
  return true;
}

void RemovePartFiles() {
  // What stays is removed with the temporary folder, or resumed or replaced by a later run.
  (void)platform::RemoveTree(PartFolder());
}

}  // namespace brelvo
