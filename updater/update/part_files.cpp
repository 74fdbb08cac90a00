#include "updater/update/part_files.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "updater/update/resume_stamp.h"

namespace brelvo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kStampSuffix = ".part.rsm";

std::optional<fs::file_time_type> WrittenAt(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// Whether the part at `part` may be resumed by a later run.
bool Keeps(const fs::path& part, fs::file_time_type now, std::chrono::seconds lifetime) {
  const std::optional<std::string> stamp = ReadResumeStampFile(part.string());
  if (!stamp || *stamp == kNoResumeStamp) return false;
  const auto written =
      std::max(WrittenAt(part).value_or(fs::file_time_type::min()),
               WrittenAt(ResumeStampPath(part.string())).value_or(fs::file_time_type::min()));
  return now - written <= lifetime;
}

}  // namespace

void TidyPartFiles(const std::string& folder, fs::file_time_type now,
                   std::chrono::seconds lifetime) {
  std::error_code ec;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.ends_with(kStampSuffix)) {
      fs::path part = path;
      part.replace_extension();  // "<name>.part"
      std::error_code part_ec;
      if (!fs::exists(fs::symlink_status(part, part_ec))) gone.push_back(path);
    } else if (name.ends_with(kPartSuffix) && !Keeps(path, now, lifetime)) {
      gone.push_back(path);
      gone.push_back(ResumeStampPath(path.string()));
    }
  }
  for (const fs::path& path : gone) {
    std::error_code remove_ec;
    fs::remove(path, remove_ec);
  }
  fs::remove(folder, ec);  // only when nothing is left in it
}

}  // namespace brelvo
