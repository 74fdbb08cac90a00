// The local files that the download step fetched only for the install; the finishing step of a
// completed update deletes them.
#pragma once

#include <string>
#include <vector>

namespace brelvo {

// List of temporary files. Not locked: the download task adds, and the update process deletes
// only after the tasks have ended.
class CTempFiles {
 public:
  // The one list, made empty on the first call.
  static CTempFiles& GetInstance();

  // Appends the path. The list has no bound: every temporary file of a run is deleted at its
  // end, however many the description names.
  void Add(const std::string& path);

  // Deletes every listed file, passing over those that cannot be deleted, and empties the list.
  void DeleteAll();

  // Number of listed paths.
  int GetCount() const { return static_cast<int>(paths_.size()); }

  CTempFiles(const CTempFiles&) = delete;
  CTempFiles& operator=(const CTempFiles&) = delete;

 private:
  CTempFiles() = default;

  std::vector<std::string> paths_;  // in the order added
};

}  // namespace brelvo
