// INI items of the update description over the profile-file writer.
#pragma once

#include <string>

namespace brelvo {

enum class IniWriteResult {
  kWritten,
  kFolderFailed,  // the INI file's folder could not be made
  kWriteFailed,   // the value could not be written
};

// Makes the folder of `location` with its missing parents, then writes KEY=VALUE into section
// GROUP of the file, keeping every other line of the file as it was.
IniWriteResult WriteIniItem(const std::string& location, const std::string& group,
                            const std::string& key, const std::string& value);

}  // namespace brelvo
