// The local files that the download step fetched only for the install; the finishing step of a
// completed update deletes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brelvo {

// List of temporary files. Not locked: the download task adds, and the update process deletes
// only after the tasks have ended.
class CTempFiles {
 public:
  // Most paths the list holds; Add refuses more.
  static constexpr std::size_t kMaxFiles = 65536 * 2;

  // The one list, made empty on the first call.
  static CTempFiles& GetInstance();

  // Appends the path. False, and nothing stored, when the list already holds kMaxFiles paths.
  bool Add(const std::string& path);

  // Deletes every listed file, passing over those that cannot be deleted, and empties the list.
  void DeleteAll();

  // Number of listed paths.
  int GetCount() const { return static_cast<int>(paths_.size()); }

  CTempFiles(const CTempFiles&) = delete;
  CTempFiles& operator=(const CTempFiles&) = delete;

 private:
  CTempFiles() = default;

  std::vector<std::string> paths_;  // in the order added, at most kMaxFiles
};

}  // namespace brelvo
