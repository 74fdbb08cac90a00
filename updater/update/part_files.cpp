#include "updater/update/part_files.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "updater/update/resume_stamp.h"

namespace brelvo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kStampSuffix = ".part.rsm";

// When the file at `path` was last written; the earliest time when nothing is there.
fs::file_time_type WrittenAt(const std::string& path) {
  const platform::FileInfo info = platform::InfoOf(path, false);
  if (!info.Exists()) return fs::file_time_type::min();
  const auto since_epoch =
      std::chrono::seconds(info.modified.tv_sec) + std::chrono::nanoseconds(info.modified.tv_nsec);
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

// Whether the part at `part` may be resumed by a later run.
bool Keeps(const std::string& part, fs::file_time_type now, std::chrono::seconds lifetime) {
  const std::optional<std::string> stamp = ReadResumeStampFile(part);
  if (!stamp || *stamp == kNoResumeStamp) return false;
  const auto written = std::max(WrittenAt(part), WrittenAt(ResumeStampPath(part)));
  return now - written <= lifetime;
}

}  // namespace

void TidyPartFiles(const std::string& folder, fs::file_time_type now,
                   std::chrono::seconds lifetime) {
  auto entries = platform::ListFolder(folder);
  if (!entries) return;
  std::vector<std::string> gone;
  for (const platform::FolderEntry& e : *entries) {
    const std::string path = folder + "/" + e.name;
    if (e.name.ends_with(kStampSuffix)) {
      const std::string part =
          path.substr(0, path.size() - (kStampSuffix.size() - kPartSuffix.size()));
      if (!platform::InfoOf(part, false).Exists()) gone.push_back(path);
    } else if (e.name.ends_with(kPartSuffix) && !Keeps(path, now, lifetime)) {
      gone.push_back(path);
      gone.push_back(ResumeStampPath(path));
    }
  }
  // Passed over on failure: what is left is tidied at the next start.
  for (const std::string& path : gone) (void)platform::RemoveFile(path);
  (void)platform::RemoveFolder(folder);  // only when nothing is left in it
}

}  // namespace brelvo
